// The inspector's combo boxes show a long choice whole: on two lines when the box is too
// narrow for it, growing by a line, and on one line again when it is wide enough.
#include "app/wrapping_combo_box.h"

#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

TEST(WrappingComboBox, ALongChoiceBreaksOntoASecondLineOnlyWhenTheBoxIsNarrow)
{
    QWidget panel;
    auto* layout = new QVBoxLayout(&panel);
    auto* box = new WrappingComboBox(&panel);
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->addItems({QStringLiteral("NVIDIA · Hardware decoding required"), QStringLiteral("CPU")});
    layout->addWidget(box);
    layout->addStretch();
    const QString text = box->currentText();
    const int textWidth = box->fontMetrics().horizontalAdvance(text);
    const struct {
        int width;
        bool broken;
    } cases[] = {{textWidth * 2 / 3, true}, {textWidth + 200, false}, {textWidth * 2 / 3, true}};
    int oneLine = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        panel.resize(c.width, 300);
        panel.show();
        layout->activate();
        const QString shown = box->shownText();
        // Every word is still there, in order.
        EXPECT_EQ(QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')), text);
        EXPECT_EQ(shown.contains(QLatin1Char('\n')), c.broken) << shown.toStdString();
        if (!c.broken) oneLine = box->height();
    }
    EXPECT_GT(oneLine, 0);
    EXPECT_GE(box->height(), oneLine + box->fontMetrics().lineSpacing());
    // A short choice never breaks.
    box->setCurrentIndex(1);
    layout->activate();
    EXPECT_EQ(box->shownText(), QStringLiteral("CPU"));
    EXPECT_EQ(box->height(), oneLine);
}
