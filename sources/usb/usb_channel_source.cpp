/*
 * Adapts UsbReceiver to the ChannelSource interface. The factory builds a source that keeps the
 * run's phone and the stop callback, forwards start, finished and stop to one receiver, and hands
 * that callback to start as its cancel test.
 */
#include "sources/usb/usb_channel_source.h"

namespace {

class UsbChannelSource : public ChannelSource {
public:
    UsbChannelSource(const ChannelRun& run, const ChannelCallbacks& callbacks, UsbReceiver::Options options)
        : phone_(run.phone),
          shouldStop_(callbacks.shouldStop),
          receiver_(*callbacks.decoder, callbacks.status, callbacks.disconnected, callbacks.diagnostic,
                    std::move(options))
    {}

    bool start(QString& error) override { return receiver_.start(phone_, error, shouldStop_); }
    bool finished() const override { return receiver_.finished(); }
    void stop() override { receiver_.stop(); }

private:
    PhoneDevice phone_;
    std::function<bool()> shouldStop_;
    UsbReceiver receiver_;
};

}  // namespace

std::unique_ptr<ChannelSource> makeUsbChannelSource(const ChannelRun& run, const ChannelCallbacks& callbacks,
                                                    UsbReceiver::Options options)
{
    // The receiver binds the decoder by reference, so no source is made when the callbacks carry
    // none.
    if (!callbacks.decoder) return nullptr;
    return std::make_unique<UsbChannelSource>(run, callbacks, std::move(options));
}
