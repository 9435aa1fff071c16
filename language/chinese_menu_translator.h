#pragma once

#include <QString>
#include <QTranslator>

// Chinese for the few of Qt's own texts that show in our windows: edit context
// menus, spin-box steps and dialog buttons.
class ChineseMenuTranslator final : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;
};
