/*
 * Binds the abstract composer port to a CanvasComposer held by value. configure, snapshot and
 * largestSourceSize are forwarded to it, and its two signals are relayed as the port's own. create
 * builds this link, so the composer lives exactly as long as the returned port.
 */
#include "canvas/canvas_composer_port.h"

#include "video/canvas_composer.h"

namespace {

// The real composer behind the port; deleting it joins the composition thread.
class ComposerLink : public CanvasComposerPort {
public:
    ComposerLink(const Engines& engines, StatusCallback status) : composer(engines, std::move(status))
    {
        // This uses the default connection type, so Qt decides direct or queued delivery from the
        // emitting thread at each emission.
        connect(&composer, &CanvasComposer::draftFrameReady, this, &CanvasComposerPort::draftFrameReady);
        // Emitted on the composition thread: queued to this object's.
        connect(&composer, &CanvasComposer::publishFailureChanged, this, &CanvasComposerPort::publishFailureChanged,
                Qt::QueuedConnection);
    }

    void configure(std::optional<CanvasLayout> draft, std::optional<CanvasLayout> output) override
    {
        composer.configure(std::move(draft), std::move(output));
    }
    CanvasSnapshot snapshot() const override { return composer.snapshot(); }
    QSize largestSourceSize(const CanvasLayout& layout) const override { return composer.largestSourceSize(layout); }

private:
    // Because it is a member, this is destroyed with the port, which is where the composition
    // thread is joined.
    CanvasComposer composer;
};

}  // namespace

std::unique_ptr<CanvasComposerPort> CanvasComposerPort::create(const Engines& engines, StatusCallback status)
{
    return std::make_unique<ComposerLink>(engines, std::move(status));
}
