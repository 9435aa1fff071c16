#pragma once

#include <QTreeWidget>

// The per-channel details of the system tab. Its four columns carry a channel's texts
// (source, input, canvas output, traffic) as the main window fills them, but the
// inspector is far too narrow to set them side by side, so each channel shows as one
// cell across the list holding its four texts one under another, each broken between
// its items to the width, without a header. The list is as tall as its rows, so it never
// scrolls and no row is cut, and no text runs past its side. It lays itself out again
// whenever a text, its width, font or style changes. GUI thread.
class ChannelDetailsList : public QTreeWidget {
public:
    explicit ChannelDetailsList(QWidget* parent);

    // Lays the rows out for the present texts, font and width, and takes their height.
    void fitRows();

protected:
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    bool fitting = false;
};
