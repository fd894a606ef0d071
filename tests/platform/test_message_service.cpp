/*
 * Messages shown while a capture object is alive are recorded in it with text, style and caption;
 * once no capture is left, the text goes to stderr as UTF-8 with a newline.
 */
#include <gtest/gtest.h>

#include "qx_vst/platform/message_box/message_service.h"

using namespace qx;

TEST(MessageService, CapturesTextsAndKindsAndRestoresTheDefault)
{
    {
        MessageCapture capture;
        MessageService::Show(L"This patch contains a FEEDBACK path", kMsgWarning, L"qx_vst");
        MessageService::Show(L"second");
        ASSERT_EQ(capture.messages().size(), 2u);
        EXPECT_EQ(capture.messages()[0].text, L"This patch contains a FEEDBACK path");
        EXPECT_EQ(capture.messages()[0].style, kMsgWarning);
        EXPECT_EQ(capture.messages()[0].caption, L"qx_vst");
        {
            // The newest capture takes the message alone, so the outer one goes from 2 entries to
            // 3 with the later call, not to 4.
            MessageCapture inner;
            MessageService::Show(L"inner");
            EXPECT_EQ(inner.messages().size(), 1u);
        }
        MessageService::Show(L"third");
        EXPECT_EQ(capture.messages().size(), 3u);
    }
    testing::internal::CaptureStderr();
    MessageService::Show(L"to stderr \u00e9");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr \xc3\xa9\n");
}
