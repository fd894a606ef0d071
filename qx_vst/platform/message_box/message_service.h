#pragma once
// The one place where the runtime tells the user something ("message boxes").
// By default the text goes to stderr; a test or the editor may install a sink.
// Never blocks and never waits for an answer. GUI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx {

// Message box styles: the icon of the message; the one button is OK.
constexpr int32_t kMsgOk = 0;
constexpr int32_t kMsgError = 0x10;
constexpr int32_t kMsgWarning = 0x30;
constexpr int32_t kMsgInformation = 0x40;

struct UserMessage
{
    std::wstring text;
    std::wstring caption;
    int32_t style = kMsgOk;
};

namespace MessageService {
using Sink = std::function<void(const UserMessage&)>;
void Show(const std::wstring& text, int32_t style = kMsgOk, const std::wstring& caption = L"");
// Installs a sink and returns the previous one; an empty sink restores stderr.
Sink setSink(Sink sink);
} // namespace MessageService

// Captures every message shown during its lifetime (tests).
class MessageCapture
{
public:
    MessageCapture();
    ~MessageCapture();
    const std::vector<UserMessage>& messages() const { return messages_; }

private:
    std::vector<UserMessage> messages_;
    MessageService::Sink previous_;
};

} // namespace qx
