#include "TestNet.h"

#include <csignal>
#include <string>

TEST(TestNetProcessTest, LogsOneLinePerMessageUnlessQuiet)
{
    ServerProcess l_server;
    ASSERT_TRUE(l_server.Start({}));
    ServerClient l_alice;
    ASSERT_TRUE(l_alice.Connect(l_server.GetPort()));
    ASSERT_TRUE(l_alice.Login("alice", "secret"));
    l_alice.Send(14u, std::string("lobby"));
    EXPECT_TRUE(l_server.WaitForOutput("alice -> 14 SM_ENTER_ROOM lobby\n"));
    EXPECT_TRUE(l_server.WaitForOutput("alice <- 14 SM_ENTER_ROOM lobby"));
}

TEST(TestNetProcessTest, ExitsCleanlyOnTerminationSignals)
{
    for (int l_signal : {SIGTERM, SIGINT}) {
        ServerProcess l_server;
        ASSERT_TRUE(l_server.Start());
        ServerClient l_alice;
        ASSERT_TRUE(l_alice.Connect(l_server.GetPort()));
        ASSERT_TRUE(l_alice.Login("alice", "secret"));
        int l_exitCode = -1;
        QProcess::ExitStatus l_exitStatus = QProcess::CrashExit;
        ASSERT_TRUE(l_server.StopWithSignal(l_signal, l_exitCode, l_exitStatus));
        EXPECT_EQ(l_exitStatus, QProcess::NormalExit) << "signal " << l_signal;
        EXPECT_EQ(l_exitCode, 0) << "signal " << l_signal;
        EXPECT_TRUE(l_alice.WaitForDisconnected());
    }
}
