// The firewall registration never blocks the start and says why there is nothing to do.

#include <gtest/gtest.h>

#include "system/Firewall.h"

TEST(FirewallTest, RegistrationPrintsOneLineAndAnswersZero) {
    testing::internal::CaptureStdout();
    const int nResult = FuntionImpl::RegisterFirewallApp("/opt/Kestrix/KestrixToolkit_8f3a21.run");
    const std::string strOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(
        strOut,
        "This platform has no per-application firewall list; /opt/Kestrix/KestrixToolkit_8f3a21.run needs no "
        "registration.\n");
}
