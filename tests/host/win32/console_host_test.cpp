// The console host is the Linux program; Windows has the tray instead.
#include <gtest/gtest.h>

TEST(ConsoleHost, PairsListsRemovesAndExits) {
    GTEST_SKIP() << "the console host is a Linux program; the Windows build has "
                    "the tray instead";
}
