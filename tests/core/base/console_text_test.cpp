// What the Linux console prints of peers: device names made safe for a
// terminal.
#include <gtest/gtest.h>

#include "core/base/terminal_text.h"

namespace korvex {
namespace {

TEST(TerminalText, ControlCharactersBecomeQuestionMarks) {
    EXPECT_EQ(terminal_text("Phone A"), "Phone A");
    EXPECT_EQ(terminal_text("Evil\x1b[31m\nPairing code: 000 000\r\x7f"), "Evil?[31m?Pairing code: 000 000??");
    EXPECT_EQ(terminal_text("Caf\xC3\xA9 \xF0\x9F\x93\xB1"), "Caf\xC3\xA9 \xF0\x9F\x93\xB1");
}

}  // namespace
}  // namespace korvex
