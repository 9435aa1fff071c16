#pragma once

#include <QString>

// Re-expresses a text that was shown in either language (a table text, its
// translation, or a filled-in template of the table) in English when
// towardsEnglish is set, else in Chinese. Arguments of a template are carried
// over as they are. A text the table does not know comes back unchanged.
QString retranslateMessageText(const QString& text, bool towardsEnglish);
