/*
 * Runs other users as separate child processes: the seed tool writes a data file, and the real
 * client binary runs offscreen. PeerProcess::Start seeds the home folder's data file if it is
 * missing, then launches the client with HOME, the platform and the server address set in its
 * environment. Kill and Stop end the process hard or with SIGTERM. Output read at each step is
 * added to m_output, so Output() returns everything written so far.
 */
#include "PeerProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <csignal>

namespace {

// This limits each single wait for a process to start or finish.
constexpr int ProcessTimeoutMs = 10000;

} // namespace

bool WriteSeed(const DataFileSeed& i_seed, const QString& i_path, QByteArray* op_output)
{
    // The data file path comes first, followed by the seed's own arguments.
    QStringList l_arguments {i_path};
    for (const std::string& l_argument : i_seed.Arguments())
        l_arguments.append(QString::fromStdString(l_argument));
    QProcess l_tool;
    l_tool.setProcessChannelMode(QProcess::MergedChannels);
    l_tool.start(QStringLiteral(VARNHOLD_SEED_BINARY), l_arguments);
    const bool l_done = l_tool.waitForFinished(ProcessTimeoutMs);
    if (op_output)
        *op_output += l_tool.readAll();
    // Success needs all three: the tool finished in time, exited normally and returned code 0.
    // Output is kept even on failure.
    return l_done && l_tool.exitStatus() == QProcess::NormalExit && l_tool.exitCode() == 0;
}

PeerProcess::PeerProcess(const QString& i_root, const DataFileSeed& i_seed)
    : m_home(i_root + QLatin1Char('/') + QString::fromStdString(i_seed.m_user))
    , m_seed(i_seed)
{
    // The home folder must exist before WriteSeed writes DataFile() into it.
    QDir().mkpath(m_home);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

PeerProcess::~PeerProcess()
{
    // Killing here means no client outlives its test.
    Kill();
}

bool PeerProcess::Start(quint16 i_serverPort)
{
    if (!QFileInfo::exists(DataFile()) && !WriteSeed(m_seed, DataFile(), &m_output))
        return false;
    QProcessEnvironment l_environment = QProcessEnvironment::systemEnvironment();
    // With HOME set to this folder, the client finds its data file at DataFile().
    l_environment.insert(QStringLiteral("HOME"), m_home);
    l_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    l_environment.insert(
        QStringLiteral("VARNHOLD_SERVER"), QStringLiteral("127.0.0.1:%1").arg(i_serverPort));
    m_process.setProcessEnvironment(l_environment);
    m_process.start(QStringLiteral(VARNHOLDQT_BINARY), QStringList());
    // This only reports that the process started; logging in is awaited separately through the
    // server's output.
    return m_process.waitForStarted(ProcessTimeoutMs);
}

void PeerProcess::Kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(ProcessTimeoutMs);
    // The output is read after the process finishes, so its last lines are kept.
    m_output += m_process.readAll();
}

bool PeerProcess::Stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    const bool l_ended = m_process.waitForFinished(ProcessTimeoutMs);
    m_output += m_process.readAll();
    // The stop counts as clean only if the process ended in time with a normal exit and code 0.
    return l_ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString PeerProcess::Output()
{
    // Pending bytes are moved into m_output first, so later calls return text that keeps growing.
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}
