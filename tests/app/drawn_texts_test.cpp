// The drawing of a window without its texts, which the look check judges texts by: a
// text is found with its colour and what lies behind it, and only where a reader can see
// it, not where its view has scrolled it away or something opaque is painted over it.
#include "tests/app/drawn_texts.h"

#include "tests/support/case_name.h"

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

struct Arrangement {
    const char* name;
    // Puts a label with the text "Sample" somewhere in the window.
    std::function<void(QWidget* window)> build;
    // Where the text can be seen, in window pixels; empty where it cannot be seen at all.
    QRect seen;
};

void PrintTo(const Arrangement& arrangement, std::ostream* out)
{
    *out << arrangement.name;
}

QLabel* sampleLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("Sample"), parent);
    label->setObjectName(QStringLiteral("sample"));
    label->setStyleSheet(QStringLiteral("color: #123456;"));
    label->setGeometry(20, 20, 100, 24);
    return label;
}

class DrawnTexts : public testing::TestWithParam<Arrangement> {};

TEST_P(DrawnTexts, FindTheTextWhereItCanBeSeenWithItsColourAndWhatIsBehindIt)
{
    QWidget window;
    window.setStyleSheet(QStringLiteral("QWidget#window { background: #abcdef; }"));
    window.setObjectName(QStringLiteral("window"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.resize(200, 120);
    GetParam().build(&window);
    window.show();
    QCoreApplication::processEvents();

    const DrawnWindow drawn = drawWindow(&window);
    const DrawnText* sample = nullptr;
    for (const DrawnText& text : drawn.texts)
        if (text.text == QLatin1String("Sample")) sample = &text;
    ASSERT_NE(sample, nullptr) << "the label drew its text";
    const QRect seen = GetParam().seen;
    if (seen.isEmpty()) {
        EXPECT_TRUE(sample->shown.isEmpty()) << text(sample->shown.boundingRect());
        return;
    }
    ASSERT_FALSE(sample->shown.isEmpty());
    EXPECT_TRUE(seen.contains(sample->shown.boundingRect())) << text(sample->shown.boundingRect());
    const QWidget* drawer = sample->widget;
    ASSERT_NE(drawer, nullptr);
    // A view draws its rows in its viewport.
    if (drawer->objectName() != QLatin1String("sample")) drawer = drawer->parentWidget();
    EXPECT_EQ(drawer->objectName(), QLatin1String("sample"));
    EXPECT_EQ(sample->colour, QColor(0x123456));
    // The picture holds no text: behind the whole text lies the window's own colour.
    for (const QRect& r : sample->shown)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ASSERT_EQ(drawn.background.pixelColor(x, y), QColor(0xabcdef)) << x << "," << y;
}

const Arrangement kArrangements[] = {
    {"on the window", [](QWidget* window) { sampleLabel(window); }, QRect(20, 20, 100, 24)},
    {"under a sibling that paints nothing",
     [](QWidget* window) {
         sampleLabel(window);
         (new QWidget(window))->setGeometry(0, 0, 200, 120);
     },
     QRect(20, 20, 100, 24)},
    {"under an opaque sibling",
     [](QWidget* window) {
         sampleLabel(window);
         auto* cover = new QWidget(window);
         cover->setStyleSheet(QStringLiteral("background: #000000;"));
         cover->setAttribute(Qt::WA_StyledBackground);
         cover->setGeometry(0, 0, 200, 120);
     },
     QRect()},
    // Rows of 24 pixels in a list 60 high: the third row, the sample's, shows its top half.
    {"in a view's row half out of it",
     [](QWidget* window) {
         auto* list = new QListWidget(window);
         list->setObjectName(QStringLiteral("sample"));
         list->setStyleSheet(QStringLiteral("QListWidget { color: #123456; background: transparent; border: none; }"));
         list->setGeometry(0, 10, 200, 60);
         for (const char* row : {"first", "second", "Sample"})
             (new QListWidgetItem(QString::fromLatin1(row), list))->setSizeHint(QSize(0, 24));
     },
     QRect(0, 10, 200, 60)},
};

INSTANTIATE_TEST_SUITE_P(Arrangements, DrawnTexts, testing::ValuesIn(kArrangements), CaseName());

// Chinese and Latin letters are drawn in two fonts, as runs of their own, and so may be the
// blank between them: the blank stays with the run before it, so the runs of one line meet
// and read as the one text they are.
TEST(DrawnTextRuns, ABlankBetweenChineseAndLatinLettersStaysWithTheTextBeforeIt)
{
    QLabel label(QString::fromUtf8("正在检测 GPU…"));
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(12);
    label.setFont(font);
    label.resize(300, 40);
    label.show();
    QCoreApplication::processEvents();
    const DrawnWindow drawn = drawWindow(&label);
    ASSERT_GE(drawn.texts.size(), 2u) << "one run per font";
    QString joined;
    for (size_t i = 0; i < drawn.texts.size(); ++i) {
        joined += drawn.texts[i].text;
        if (i > 0) {
            EXPECT_NEAR(drawn.texts[i].box.left(), drawn.texts[i - 1].box.right(), 0.5) << i;
        }
    }
    EXPECT_EQ(joined.toStdString(), "正在检测 GPU…");
}

}  // namespace
