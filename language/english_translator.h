#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QTranslator>

// Serves the built-in Chinese-to-English table for the context "Corvane".
class EnglishTranslator final : public QTranslator {
public:
    EnglishTranslator();

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

private:
    // Keys are views into the static table, so a lookup hashes the caller's
    // bytes without decoding or copying them.
    QHash<QByteArrayView, QString> english;
};
