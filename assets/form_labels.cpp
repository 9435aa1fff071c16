#include "assets/form_labels.h"

#include <QFormLayout>
#include <QLabel>

namespace Assets {

void levelFormLabels(QFormLayout* form)
{
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
        auto* label = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        QWidget* field = fieldItem ? fieldItem->widget() : nullptr;
        // One-line controls keep their height; a text box or a row of controls may grow.
        if (!label || !field || field->sizePolicy().verticalPolicy() != QSizePolicy::Fixed) continue;
        label->setMinimumHeight(field->sizeHint().height());
        label->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    }
}

}  // namespace Assets
