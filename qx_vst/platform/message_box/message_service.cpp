/*
 * Sends each user message to one process-wide sink, or to stderr as UTF-8 when none is set.
 * MessageCapture swaps in its own sink and puts the previous one back when destroyed, so nested
 * captures must end in reverse order.
 */
#include "qx_vst/platform/message_box/message_service.h"

#include "qx_vst/platform/archive/text_encoding.h"

#include <cstdio>

namespace qx {

namespace {
MessageService::Sink& currentSink()
{
    static MessageService::Sink sink;
    return sink;
}

} // namespace

void MessageService::Show(const std::wstring& text, int32_t style, const std::wstring& caption)
{
    UserMessage m{text, caption, style};
    if (currentSink())
    {
        currentSink()(m);
        return;
    }
    std::fprintf(stderr, "%s%s%s\n", EncodeUtf8(caption).c_str(), caption.empty() ? "" : ": ",
                 EncodeUtf8(text).c_str());
}

MessageService::Sink MessageService::setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

MessageCapture::MessageCapture()
{
    // The sink holds `this`, so the capture must stay in place until its destructor runs.
    previous_ = MessageService::setSink([this](const UserMessage& m) { messages_.push_back(m); });
}

MessageCapture::~MessageCapture() { MessageService::setSink(std::move(previous_)); }

} // namespace qx
