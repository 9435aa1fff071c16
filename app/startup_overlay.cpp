/*
 * Lays a translucent veil over the whole parent with a centred card that holds the brand, a
 * waiting phrase, a busy bar and a note. Its own style sheet gives it a look before any theme
 * styles it, using palette references so the card follows the window colours. The phrase is picked
 * at random once, at construction, and translated then. A timer owned by the overlay then cycles
 * one to three dots after it. Nothing in it ends the wait: it runs until its owner removes it.
 */
#include "app/startup_overlay.h"

#include "language/ui_language.h"
#include "language/ui_text.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr std::array<const char*, 20> kPhrases = {
    "正在初始化，马上就好", "启动中，请稍等一下", "正在憋大招，请稍等",   "懵逼中，稍候就好",
    "正在唤醒投屏小精灵",   "别急，好戏马上开场", "正在给通道们喊起床",   "正在热身，准备接招",
    "正在整理魔法工具箱",   "正在接通快乐信号",   "正在召唤你的专属画面", "正在努力加载帅气",
    "稍安勿躁，精彩在路上", "正在给像素排队点名", "正在搭建投屏传送门",   "正在伸个懒腰，马上好",
    "正在和硬件对暗号",     "小脑袋飞速运转中",   "正在偷偷变厉害",       "开场前深呼吸，马上就绪",
};

}  // namespace

StartupOverlay::StartupOverlay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startupOverlay"));
    setAttribute(Qt::WA_StyledBackground);
    setFocusPolicy(Qt::StrongFocus);
    // A look of its own until the theme styles it: a veil over the locked window and a
    // card in the window colours, so the texts never sit on the pictures below.
    setStyleSheet(QStringLiteral(
        "#startupOverlay { background: rgba(16, 22, 34, 168); }"
        "#startupCard { background: palette(window); border: 1px solid palette(mid); border-radius: 12px; }"
        "#startupBrand { font-size: 22px; font-weight: 700; letter-spacing: 4px; color: palette(highlight); }"
        "#startupMessage { font-size: 15px; color: palette(window-text); }"
        "#startupNote { color: palette(dark); }"));
    // Covers the parent from the start. Later resizes are left to the owner.
    if (parent) setGeometry(0, 0, parent->width(), parent->height());

    // Translated once: the phrase stays as chosen while this overlay is shown.
    QStringList phrases;
    for (const char* phrase : kPhrases) phrases << uiText(phrase);
    // bounded(n) returns a value from 0 to n - 1, so the index always falls inside the list.
    const QString phrase = phrases.at(int(QRandomGenerator::global()->bounded(quint32(phrases.size()))));
    setAccessibleName(phrase);
    // Unlike the phrase, the accessible description follows language changes through the binding.
    UiLanguage::bind(this, "accessibleDescription", "软件正在启动，完成后将自动开放操作。");

    auto* layout = new QVBoxLayout(this);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("startupCard"));
    card->setFixedWidth(460);
    layout->addStretch();
    layout->addWidget(card, 0, Qt::AlignCenter);
    layout->addStretch();
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(32, 30, 32, 30);
    cardLayout->setSpacing(18);

    auto* brand = new QLabel(QStringLiteral("CORVANE"), card);
    brand->setObjectName(QStringLiteral("startupBrand"));
    brand->setAlignment(Qt::AlignCenter);
    // Starts with one dot, the same as the first tick would give after the timer cycles round.
    auto* message = new QLabel(phrase + QStringLiteral(" ."), card);
    message->setObjectName(QStringLiteral("startupMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setMinimumHeight(38);
    auto* progress = new QProgressBar(card);
    progress->setObjectName(QStringLiteral("startupProgress"));
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(6);
    auto* note = new QLabel(card);
    note->setObjectName(QStringLiteral("startupNote"));
    note->setAlignment(Qt::AlignCenter);
    UiLanguage::bind(note, "text", "准备就绪后，操作区会自动解锁");
    for (QWidget* widget : {static_cast<QWidget*>(brand), static_cast<QWidget*>(message),
                            static_cast<QWidget*>(progress), static_cast<QWidget*>(note)})
        cardLayout->addWidget(widget);

    auto* timer = new QTimer(this);
    timer->setInterval(320);
    // Tied to the label, so the connection goes away with it. The phrase is captured by value, so
    // later language changes do not touch it. Ticks 1, 2 and 3 show two, three and one dot, and
    // the cycle repeats.
    QObject::connect(timer, &QTimer::timeout, message, [message, phrase, counter = 0]() mutable {
        ++counter;
        message->setText(phrase + QLatin1Char(' ') + QString((counter % 3) + 1, QLatin1Char('.')));
    });
    timer->start();
}
