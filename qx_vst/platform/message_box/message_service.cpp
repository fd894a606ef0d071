#include "qx_vst/platform/message_box/message_service.h"

#include <cstdio>

namespace qx {

namespace {
MessageService::Sink& currentSink()
{
    static MessageService::Sink sink;
    return sink;
}

std::string toUtf8(const std::wstring& w)
{
    std::string out;
    for (wchar_t wc : w)
    {
        uint32_t c = (uint32_t)wc;
        if (c < 0x80)
            out += (char)c;
        else if (c < 0x800)
        {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
        else
        {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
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
    std::fprintf(stderr, "%s%s%s\n", toUtf8(caption).c_str(), caption.empty() ? "" : ": ",
                 toUtf8(text).c_str());
}

MessageService::Sink MessageService::setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

MessageCapture::MessageCapture()
{
    previous_ = MessageService::setSink([this](const UserMessage& m) { messages_.push_back(m); });
}

MessageCapture::~MessageCapture() { MessageService::setSink(std::move(previous_)); }

} // namespace qx
