/*
 * Drives ServerProcess directly instead of through the fixture, because these tests need control
 * over the command-line arguments and over how the server stops. One test compares per-message
 * logging without arguments against --quiet. The other checks that SIGTERM and SIGINT each end the
 * server with a normal exit and code 0, and that the server drops its logged-in client.
 */
#include "TestNet.h"

#include <csignal>
#include <string>

TEST(TestNetProcessTest, LogsOneLinePerMessageUnlessQuiet)
{
    ServerProcess l_server;
    // An empty list replaces the default --quiet, so every message is logged.
    ASSERT_TRUE(l_server.Start({}));
    ServerClient l_alice;
    ASSERT_TRUE(l_alice.Connect(l_server.GetPort()));
    ASSERT_TRUE(l_alice.Login("alice", "secret"));
    l_alice.Send(14u, std::string("lobby"));
    // Incoming messages are logged with "->" and outgoing ones with "<-", each as name, code,
    // message name and arguments.
    EXPECT_TRUE(l_server.WaitForOutput("alice -> 14 SM_ENTER_ROOM lobby\n"));
    EXPECT_TRUE(l_server.WaitForOutput("alice <- 14 SM_ENTER_ROOM lobby"));

    // Quiet: the same traffic, and nothing after the first line. The client's own replies
    // show the server has handled everything before the output is read.
    ServerProcess l_quiet;
    ASSERT_TRUE(l_quiet.Start({QStringLiteral("--quiet")}));
    ServerClient l_bob;
    ASSERT_TRUE(l_bob.Connect(l_quiet.GetPort()));
    ASSERT_TRUE(l_bob.Login("bob", "secret"));
    l_bob.Send(14u, std::string("lobby"));
    MemStream l_joined;
    ASSERT_TRUE(l_bob.ExpectFor(14, "lobby", l_joined));
    EXPECT_FALSE(l_quiet.WaitForOutput("SM_")) << "a quiet server logs no message";
    // The first line was already consumed by Start, so any newline here would be a further log
    // line.
    EXPECT_EQ(l_quiet.CountOutput("\n"), 0);
}

TEST(TestNetProcessTest, ExitsCleanlyOnTerminationSignals)
{
    for (int l_signal : {SIGTERM, SIGINT}) {
        // A fresh server is needed for each signal, since the previous one has exited.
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
