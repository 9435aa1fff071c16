/*
 * Shows which processes are connected to the canvas camera, read from a shared usage memory once a
 * second. refresh starts a scan through runUiTask only when none is pending; scan keeps the
 * plausible entries, builds a signature of them and looks up process names only when that
 * signature differs from the one shown. show clears the pending scan, rebuilds the table and logs
 * only for a new signature, and keeps the old rows on an error. fitColumns then picks a
 * three-column table or a stacked single column, which StackedUsageDelegate draws.
 */
#include "app/camera_usage_widget.h"

#include "app/item_label.h"
#include "app/logger.h"
#include "canvas/flow_layout.h"
#include "platform/tasks/ui_task.h"
#include "language/ui_language.h"
#include "language/ui_text.h"
#include "platform/media/media_subtype.h"
#include "video/canvas_consumers.h"
#include "video/transport/camera_usage_memory.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QResizeEvent>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include <unistd.h>

// The result of one scan.
struct UsageSnapshot {
    std::vector<CameraUsageMemory::Entry> entries;           // valid entries of live processes, in table order
    QMap<unsigned long, QPair<QString, QString>> processes;  // id -> (name, path); only when changed
    QString signature;
    int error = 0;
};

namespace {

using platform::media::fourcc;

constexpr uint32_t kNv12 = fourcc('N', 'V', '1', '2');
constexpr uint32_t kI420 = fourcc('I', '4', '2', '0');
constexpr uint32_t kYuy2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kRgb32 = 0xE436EB7Eu;
constexpr uint32_t kArgb32 = 0x20u;
const QColor kCapturing(0x77, 0xe5, 0xb5);

// The display name of a process and its executable's path. This platform has no version
// resource with a description, so the name is the executable's base name.
QString softwareName(unsigned long pid, QString& path)
{
    // Reads the /proc link of the executable; readlink adds no terminator, so only its returned
    // length is used. On failure or an empty base name the PID placeholder is returned and path is
    // left unchanged.
    char buffer[4096];
    const QByteArray link = "/proc/" + QByteArray::number(qulonglong(pid)) + "/exe";
    const ssize_t n = ::readlink(link.constData(), buffer, sizeof buffer - 1);
    if (n <= 0) return uiText("软件（PID %1）").arg(pid);
    path = QString::fromLocal8Bit(buffer, n);
    const QString name = QFileInfo(path).completeBaseName().trimmed();
    return name.isEmpty() ? uiText("软件（PID %1）").arg(pid) : name;
}

// An Open or Snapshot failure returns only the error code and no entries. The signature is "ready"
// followed by one "/pid:created:token:state:width:height:fps:format" part per entry, so any change
// in any field changes it.
UsageSnapshot scan(CameraUsageMemory& memory, const QString& shown)
{
    UsageSnapshot snapshot;
    if (!memory.Open()) {
        snapshot.error = int(memory.LastError());
        return snapshot;
    }
    CameraUsageMemory::Entries entries{};
    if (!memory.Snapshot(&entries)) {
        snapshot.error = int(memory.LastError());
        return snapshot;
    }
    for (const CameraUsageMemory::Entry& e : entries)
        if (canvas_consumer_plausible(e)) snapshot.entries.push_back(e);
    snapshot.signature = QStringLiteral("ready");
    for (const CameraUsageMemory::Entry& e : snapshot.entries)
        snapshot.signature += QStringLiteral("/%1:%2:%3:%4:%5:%6:%7:%8")
                                  .arg(e.pid)
                                  .arg(e.processCreated)
                                  .arg(e.token)
                                  .arg(e.state)
                                  .arg(e.width)
                                  .arg(e.height)
                                  .arg(e.fps)
                                  .arg(e.format);
    // Unchanged signatures skip the name lookups, since show drops such a snapshot anyway;
    // otherwise each pid is looked up once, however many entries it has.
    if (snapshot.signature == shown) return snapshot;
    for (const CameraUsageMemory::Entry& e : snapshot.entries) {
        if (snapshot.processes.contains(e.pid)) continue;
        QString path;
        const QString name = softwareName(e.pid, path);
        snapshot.processes.insert(e.pid, {name, path});
    }
    return snapshot;
}

QString stateText(uint32_t state)
{
    if (state == CameraUsageMemory::kStateRunning) return uiText("采集中");
    if (state == CameraUsageMemory::kStatePaused) return uiText("已暂停");
    return uiText("已连接 · 未采集");
}

QString formatName(uint32_t code)
{
    switch (code) {
        case kNv12:
            return QStringLiteral("NV12");
        case kI420:
            return QStringLiteral("I420");
        case kYuy2:
            return QStringLiteral("YUY2");
        case kRgb32:
            return QStringLiteral("RGB32");
        case kArgb32:
            return QStringLiteral("ARGB32");
        default:
            return QStringLiteral("Unknown");
    }
}

// Row stride and frame size of a format, in bytes.
QPair<quint64, quint64> frameBytes(uint32_t code, quint64 width, quint64 height)
{
    // NV12 and I420 take 12 bits per pixel: 1920×1080 gives stride 1920 and 3110400 bytes. YUY2
    // takes 2 bytes per pixel, and any other code, unknown ones too, 4.
    if (code == kNv12 || code == kI420) return {width, width * height * 3 / 2};
    if (code == kYuy2) return {2 * width, 2 * width * height};
    return {4 * width, 4 * width * height};
}

}  // namespace

// Draws column 0 of a row as the row's three texts on three lines once the list is
// stacked; the other columns are hidden then. A text colour too light for a light row
// (the capture colour of the light theme) is drawn in the light theme's own green. GUI thread.
class StackedUsageDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool stacked = false;

    // Only a light row (lightness above 160) with a light text (above 140) gets the darker green;
    // every other colour is kept.
    static QColor readable(const QColor& colour, const QColor& base)
    {
        return base.lightness() > 160 && colour.lightness() > 140 ? QColor(0x0f, 0x7b, 0x47) : colour;
    }

protected:
    // Runs for every cell in both layouts, so the plain table gets the same readable text colour.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QColor base = option->palette.color(QPalette::Base);
        option->palette.setColor(QPalette::Text, readable(option->palette.color(QPalette::Text), base));
    }

public:
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Outside the stacked layout, and for columns other than 0, painting is the default one.
        if (!stacked || index.column() != 0) return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        // The text is cleared so the style draws only the cell's background; the three texts are
        // drawn below, one per line.
        o.text.clear();
        const QStyle* style = o.widget ? o.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
        const QRect area = o.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
        const int line = o.fontMetrics.lineSpacing();
        painter->save();
        painter->setFont(o.font);
        for (int column = 0; column < 3; ++column) {
            // Columns 1 and 2 are read although hidden, each in its own foreground colour, such as
            // the capture colour of the state.
            const QModelIndex cell = index.siblingAtColumn(column);
            const QVariant colour = cell.data(Qt::ForegroundRole);
            painter->setPen(colour.isValid() ? readable(colour.value<QBrush>().color(), o.palette.color(QPalette::Base))
                                             : o.palette.color(QPalette::Text));
            const QRect row(area.left(), area.top() + column * line, area.width(), line);
            painter->drawText(row, Qt::AlignLeft | Qt::AlignVCenter,
                              o.fontMetrics.elidedText(cell.data().toString(), Qt::ElideRight, row.width()));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Three lines plus the margins, the same area that paint divides into rows.
        if (stacked && index.column() == 0) size.setHeight(3 * option.fontMetrics.lineSpacing() + 2 * kMargin);
        return size;
    }

private:
    static constexpr int kMargin = 4;
};

CameraUsageWidget::CameraUsageWidget(Logger* logger, QWidget* parent)
    : QWidget(parent), usageMemory(std::make_shared<CameraUsageMemory>(4)), logger(logger)
{
    setObjectName(QStringLiteral("cameraUsage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);
    // The count stands at the right of the title while both fit on a line, else on a line
    // of its own under it; each wraps only when a line alone is too narrow for it.
    auto* header = new FlowLayout(nullptr, 6);
    auto* title = new ItemLabel(this);
    title->setObjectName(QStringLiteral("sectionTitle"));
    UiLanguage::bind(title, "text", "画布摄像头使用情况");
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(title);
    countLabel = new ItemLabel(uiText("正在读取连接状态…"), this);
    countLabel->setObjectName(QStringLiteral("cameraUsageCount"));
    countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    countLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(countLabel);
    layout->addLayout(header);

    emptyLabel = new QLabel(this);
    emptyLabel->setObjectName(QStringLiteral("cameraUsageEmpty"));
    UiLanguage::bind(emptyLabel, "text", "暂无软件连接。伴侣添加 Corvane 摄像头后，采集状态会显示在这里。");
    emptyLabel->setWordWrap(true);
    layout->addWidget(emptyLabel);

    usageList = new QTreeWidget(this);
    usageList->setObjectName(QStringLiteral("cameraUsageList"));
    UiLanguage::headers(usageList, {"软件", "连接状态", "采集规格"});
    UiLanguage::bind(usageList, "toolTip", "显示实际连接摄像头的采集进程；采集状态不代表是否已开播。");
    usageList->setRootIsDecorated(false);
    usageList->setUniformRowHeights(true);
    usageList->setSelectionMode(QAbstractItemView::NoSelection);
    usageList->setFocusPolicy(Qt::NoFocus);
    usageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    usageList->header()->setStretchLastSection(false);
    usageList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    usageList->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    usageList->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    stackedDelegate = new StackedUsageDelegate(usageList);
    usageList->setItemDelegate(stackedDelegate);
    // Viewport resizes reach eventFilter, which re-fits the columns when the width changes.
    usageList->viewport()->installEventFilter(this);
    usageList->hide();
    layout->addWidget(usageList);

    // Scans every second and once right away, so the count appears without waiting for the first
    // tick.
    refreshTimer.setInterval(1000);
    connect(&refreshTimer, &QTimer::timeout, this, &CameraUsageWidget::refresh);
    refreshTimer.start();
    refresh();
    connect(UiLanguage::instance(), &UiLanguage::changed, this, &CameraUsageWidget::languageChanged);
}

CameraUsageWidget::~CameraUsageWidget()
{
    // Stopped first, so no timeout starts another scan while the widget is being destroyed.
    refreshTimer.stop();
}

void CameraUsageWidget::refresh()
{
    // At most one scan at a time; show clears the guard. Each scan gets its own owning pointer to
    // the memory and a copy of shownState taken when it starts.
    if (pendingScan) return;
    auto* watcher = runUiTask(
        this, [memory = usageMemory, shown = shownState] { return scan(*memory, shown); },
        [this](UsageSnapshot snapshot) { show(std::move(snapshot)); });
    watcher->setObjectName(QStringLiteral("cameraUsageRefresh"));
    pendingScan = watcher;
}

void CameraUsageWidget::show(UsageSnapshot snapshot)
{
    pendingScan = nullptr;
    // The error text becomes shownState, so the same error is logged once, and the next successful
    // scan always differs from it and rebuilds the table.
    if (snapshot.error != 0) {
        // The rows already shown stay: a busy table says nothing about who left.
        const QString text = uiText("画布连接状态暂不可用（%1）").arg(snapshot.error);
        countLabel->setText(text);
        if (text != shownState) logger->write(QStringLiteral("摄像头"), text);
        shownState = text;
        return;
    }
    if (snapshot.signature == shownState) return;
    shownState = snapshot.signature;
    usageList->clear();
    // Distinct pids count software and entries count connections: two entries with one pid give
    // one program and two connections.
    QSet<uint32_t> ids;
    QStringList lines;
    for (const CameraUsageMemory::Entry& e : snapshot.entries) {
        ids.insert(e.pid);
        const QPair<QString, QString> process = snapshot.processes.value(e.pid);
        const QString state = stateText(e.state);
        const QString format =
            QStringLiteral("%1 × %2 · %3 fps · %4").arg(e.width).arg(e.height).arg(e.fps).arg(formatName(e.format));
        auto* item = new QTreeWidgetItem(usageList, {process.first, state, format});
        item->setToolTip(0, QStringLiteral("%1\nPID %2\n%3").arg(process.first).arg(e.pid).arg(process.second));
        item->setToolTip(1, state);
        const auto [stride, frame] = frameBytes(e.format, e.width, e.height);
        item->setToolTip(2, format + uiText("\n行步长 %1 字节 · 每帧 %2 字节").arg(stride).arg(frame));
        // Only a running capture gets the capture colour in the state column.
        if (e.state == CameraUsageMemory::kStateRunning) item->setForeground(1, kCapturing);
        lines << uiText("画布 · %1 (PID %2) · %3 · %4").arg(process.first).arg(e.pid).arg(state, format);
    }
    const int count = int(snapshot.entries.size());
    countLabel->setText(count ? uiText("%1 个软件 · %2 路连接").arg(ids.size()).arg(count) : uiText("暂无连接"));
    emptyLabel->setVisible(count == 0);
    usageList->setVisible(count > 0);
    fitColumns();
    // The rows are logged joined by a full-width semicolon, or a single no-connection line when
    // the list is empty.
    logger->write(QStringLiteral("摄像头"), count ? lines.join(QChar(0xFF1B)) : uiText("暂无软件连接虚拟摄像头"));
}

bool CameraUsageWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The list's visible width decides its layout; a change of height alone decides nothing.
    if (watched == usageList->viewport() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // A change of height alone does not re-fit.
        if (resize->size().width() != resize->oldSize().width()) fitColumns();
    }
    return QWidget::eventFilter(watched, event);
}

void CameraUsageWidget::fitColumns()
{
    const int count = usageList->topLevelItemCount();
    if (count == 0) return;
    QHeaderView* header = usageList->header();
    // A cell's text with the item view's margins on both sides.
    const int padding = 2 * (usageList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, usageList) + 1);
    int wanted = 0;
    for (int column = 0; column < 3; ++column) {
        int widest = header->sectionSizeHint(column);
        for (int i = 0; i < count; ++i)
            widest = std::max(
                widest, usageList->fontMetrics().horizontalAdvance(usageList->topLevelItem(i)->text(column)) + padding);
        wanted += widest;
    }
    // Stacked when the widest cells of the three columns add up to more than the viewport: 200 +
    // 80 + 150 = 430 pixels in a 400-pixel viewport stacks.
    const bool stacked = wanted > usageList->viewport()->width();
    if (stacked != stackedDelegate->stacked) {
        stackedDelegate->stacked = stacked;
        header->setSectionHidden(1, stacked);
        header->setSectionHidden(2, stacked);
        usageList->setHeaderHidden(stacked);
        // Relays out the items so rows pick up the new size hints of the changed layout.
        usageList->doItemsLayout();
    }
    // At most three rows tall, each row at least 24 pixels, plus the header only when it is shown,
    // plus 4.
    const int row = std::max(usageList->sizeHintForRow(0), 24);
    usageList->setFixedHeight((stacked ? 0 : header->sizeHint().height()) + std::min(count, 3) * row + 4);
}

void CameraUsageWidget::languageChanged()
{
    UiLanguage* language = UiLanguage::instance();
    // Only the count and the state column go through retranslateMessage; names and formats are
    // left as they are.
    countLabel->setText(language->retranslateMessage(countLabel->text()));
    for (int i = 0; i < usageList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = usageList->topLevelItem(i);
        const QString state = language->retranslateMessage(item->text(1));
        item->setText(1, state);
        item->setToolTip(1, state);
    }
    fitColumns();
}
