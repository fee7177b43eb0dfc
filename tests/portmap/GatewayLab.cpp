/*
 * Builds a throwaway network from Linux network namespaces for tests: a gateway namespace whose
 * bridge joins two LAN hosts, plus a link out to a WAN host, optionally running miniupnpd. Build
 * needs root and the ip tool. It first removes leftovers of dead earlier runs, then adds four
 * namespaces, wires them with ip commands, and, if asked, writes nftables rules and a miniupnpd
 * config into a temporary folder, starts the daemon and waits until it answers. Every child
 * process goes through Spawn, which ties the child's life to this process; RunCommand collects the
 * child's output under a timeout. Namespace and folder names carry the process id so leftovers can
 * be traced to their owner. Teardown, also called by the destructor, leaves any entered namespace,
 * stops the daemon and deletes the namespaces newest first.
 */
#include "portmap/GatewayLab.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <miniupnpc.h>
#include <upnpcommands.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

const char* const GatewayLab::GatewayAddress = "192.168.77.1";
const char* const GatewayLab::Lan1Address = "192.168.77.11";
const char* const GatewayLab::Lan2Address = "192.168.77.12";
const char* const GatewayLab::RootDescriptionUrl = "http://192.168.77.1:5555/rootDesc.xml";

namespace {

// Namespace names are this prefix, the pid, then a dash. OwnerIsGone relies on exactly that
// "<prefix><digits>-" shape.
const char* const NamespacePrefix = "vhpm-";
const char* const FolderPrefix = "varnhold-gateway-lab-";
constexpr int GatewayHttpPort = 5555;
constexpr int SsdpPort = 1900;
// miniupnpd refuses every mapping while its WAN address is private or reserved, so the WAN link
// gets a public-looking one; it exists only on that link, which has no route anywhere.
const char* const WanGatewayAddress = "45.67.89.1/24";
const char* const WanHostAddress = "45.67.89.2/24";
// RunCommand kills any child still running after 20 s.
constexpr int CommandTimeoutMs = 20000;
// Total time WaitForGateway spends sending discovery searches.
constexpr int GatewayStartTimeoutMs = 5000;

QString FindProgram(const QString& i_name)
{
    // A name with a slash is taken as a path and used as given. Otherwise PATH is searched, then
    // the usual system folders, for a PATH that lacks them. An empty result means not found.
    if (i_name.contains(QLatin1Char('/')))
        return i_name;
    const QString l_found = QStandardPaths::findExecutable(i_name);
    if (!l_found.isEmpty())
        return l_found;
    return QStandardPaths::findExecutable(i_name,
        {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
            QStringLiteral("/bin")});
}

// Starts a program in a namespace with its output on i_outputFd. The kernel ends it when this
// process ends, so a crashed test leaves no daemon behind.
pid_t Spawn(
    const QString& i_namespace, const QStringList& i_command, int i_outputFd, QString& o_error)
{
    const QString l_program = FindProgram(i_command.value(0));
    if (l_program.isEmpty()) {
        o_error = QStringLiteral("program not found: ") + i_command.value(0);
        return -1;
    }
    // Everything the child needs is prepared here: after fork it may only make system calls.
    std::vector<QByteArray> l_arguments;
    l_arguments.push_back(QFile::encodeName(l_program));
    for (int l_index = 1; l_index < i_command.size(); ++l_index)
        l_arguments.push_back(i_command.at(l_index).toLocal8Bit());
    // argv points into the buffers of l_arguments, which stay alive in this frame until execv.
    std::vector<char*> l_argv;
    for (QByteArray& l_argument : l_arguments)
        l_argv.push_back(l_argument.data());
    l_argv.push_back(nullptr);

    // An empty namespace name means the child stays in the calling thread's namespace.
    int l_namespaceFd = -1;
    if (!i_namespace.isEmpty()) {
        const QByteArray l_path = QFile::encodeName(QStringLiteral("/run/netns/") + i_namespace);
        l_namespaceFd = open(l_path.constData(), O_RDONLY | O_CLOEXEC);
        if (l_namespaceFd < 0) {
            o_error = QStringLiteral("cannot open namespace ") + i_namespace;
            return -1;
        }
    }
    // stdin comes from /dev/null, so a program that reads input gets end of file. If the open
    // fails, stdin is inherited.
    const int l_nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork. If the parent dies before prctl runs, the death signal would never come,
    // so the child checks getppid and exits with 126.
    const pid_t l_parent = getpid();
    const pid_t l_pid = fork();
    if (l_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != l_parent)
            _exit(126);
        // The exit codes tell failures apart: 125 for a failed setns, 127 for a failed execv.
        if (l_namespaceFd >= 0 && setns(l_namespaceFd, CLONE_NEWNET) != 0)
            _exit(125);
        if (l_nullFd >= 0)
            dup2(l_nullFd, STDIN_FILENO);
        // Both stdout and stderr go to the one descriptor, so the caller sees both streams mixed
        // in write order.
        dup2(i_outputFd, STDOUT_FILENO);
        dup2(i_outputFd, STDERR_FILENO);
        execv(l_argv[0], l_argv.data());
        _exit(127);
    }
    // The parent closes its copies whether or not fork succeeded. On failure it returns -1 with
    // o_error set.
    if (l_namespaceFd >= 0)
        close(l_namespaceFd);
    if (l_nullFd >= 0)
        close(l_nullFd);
    if (l_pid < 0)
        o_error = QStringLiteral("fork failed: ") + QString::fromLocal8Bit(std::strerror(errno));
    return l_pid;
}

bool OwnerIsGone(const QString& i_name, const QString& i_prefix)
{
    const QRegularExpression l_pattern(
        QLatin1Char('^') + QRegularExpression::escape(i_prefix) + QStringLiteral("(\\d+)-"));
    const QRegularExpressionMatch l_match = l_pattern.match(i_name);
    if (!l_match.hasMatch())
        return false;
    // For "vhpm-4242-0-gw" the owner is 4242. Signal 0 only probes for the process, and only ESRCH
    // counts as gone, so a process that merely refuses the probe keeps its leftovers. A name that
    // does not match the pattern is kept.
    const pid_t l_owner = static_cast<pid_t>(l_match.captured(1).toLongLong());
    return kill(l_owner, 0) != 0 && errno == ESRCH;
}

// Removes the namespaces and folders that runs of this suite left behind when their process
// died; the names carry the process id.
void RemoveLeftovers()
{
    const QDir l_namespaces(QStringLiteral("/run/netns"));
    const QStringList l_names
        = l_namespaces.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& l_name : l_names) {
        if (!OwnerIsGone(l_name, QLatin1String(NamespacePrefix)))
            continue;
        // Each deletion's output is thrown away, and each one is awaited before the next starts.
        const int l_nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        QString l_error;
        const pid_t l_pid = Spawn(QString(),
            {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), l_name},
            l_nullFd, l_error);
        if (l_nullFd >= 0)
            close(l_nullFd);
        if (l_pid > 0)
            waitpid(l_pid, nullptr, 0);
    }

    // QTemporaryDir names from the constructor's template look like FolderPrefix, the pid, a dash,
    // then six random characters, which this glob and OwnerIsGone both match.
    const QDir l_temporary(QDir::tempPath());
    const QStringList l_folders = l_temporary.entryList(
        {QLatin1String(FolderPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& l_folder : l_folders) {
        if (OwnerIsGone(l_folder, QLatin1String(FolderPrefix)))
            QDir(l_temporary.filePath(l_folder)).removeRecursively();
    }
}

int NextLabNumber()
{
    // Gives each lab in one process its own number, so a second lab in process 4242 gets the
    // prefix "vhpm-4242-1".
    static int l_count = 0;
    return l_count++;
}

} // namespace

// setns moves only the calling thread into the namespace. The descriptor is closed either way, and
// a successful switch stays in force after the close.
bool EnterNamespace(const QString& i_name, QString& o_error)
{
    const QByteArray l_path = QFile::encodeName(QStringLiteral("/run/netns/") + i_name);
    const int l_fd = open(l_path.constData(), O_RDONLY | O_CLOEXEC);
    if (l_fd < 0) {
        o_error = QStringLiteral("cannot open namespace ") + i_name;
        return false;
    }
    const bool l_entered = setns(l_fd, CLONE_NEWNET) == 0;
    if (!l_entered)
        o_error = QStringLiteral("cannot enter namespace ") + i_name + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
    close(l_fd);
    return l_entered;
}

// m_prefix is "vhpm-<pid>-<n>", and m_folder is made from its template here; Build reports whether
// that worked. A pid of -1 means no daemon; a namespace descriptor of -1 means none was entered.
GatewayLab::GatewayLab()
    : m_prefix(QLatin1String(NamespacePrefix) + QString::number(getpid()) + QLatin1Char('-')
        + QString::number(NextLabNumber()))
    , m_folder(QDir::tempPath() + QLatin1Char('/') + QLatin1String(FolderPrefix)
          + QString::number(getpid()) + QStringLiteral("-XXXXXX"))
    , m_gatewayPid(-1)
    , m_originalNamespace(-1)
{ }

GatewayLab::~GatewayLab()
{
    Teardown();
}

QString GatewayLab::Namespace(Host i_host) const
{
    // Example: prefix "vhpm-4242-0" gives "vhpm-4242-0-gw". The empty string returned past the
    // switch means the current namespace to RunCommand and Spawn.
    switch (i_host) {
    case Host::Gateway:
        return m_prefix + QStringLiteral("-gw");
    case Host::Lan1:
        return m_prefix + QStringLiteral("-lan1");
    case Host::Lan2:
        return m_prefix + QStringLiteral("-lan2");
    case Host::Wan:
        return m_prefix + QStringLiteral("-wan");
    }
    return QString();
}

GatewayLab::Result GatewayLab::Build(Gateway i_gateway)
{
    // Missing root or the ip tool, or a first "netns add" that fails, is reported as Unsupported
    // so callers can skip. A failure after something was created is reported as Failed. Namespaces
    // created so far stay in m_namespaces for Teardown.
    if (geteuid() != 0) {
        m_error = QStringLiteral("building network namespaces needs root");
        return Result::Unsupported;
    }
    if (FindProgram(QStringLiteral("ip")).isEmpty()) {
        m_error = QStringLiteral("the ip tool is missing");
        return Result::Unsupported;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("cannot make a temporary folder");
        return Result::Failed;
    }
    // Runs before adding namespaces, so orphans of crashed runs do not pile up in /run/netns.
    RemoveLeftovers();

    const QString l_gateway = Namespace(Host::Gateway);
    const QString l_lan1 = Namespace(Host::Lan1);
    const QString l_lan2 = Namespace(Host::Lan2);
    const QString l_wan = Namespace(Host::Wan);
    for (const QString& l_name : {l_gateway, l_lan1, l_lan2, l_wan}) {
        QString l_output;
        if (!RunCommand(QString(),
                {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), l_name},
                &l_output)) {
            m_error = QStringLiteral("ip netns add failed: ") + l_output.trimmed();
            return m_namespaces.isEmpty() ? Result::Unsupported : Result::Failed;
        }
        m_namespaces.append(l_name);
    }

    // (namespace, arguments of "ip -n <namespace>")
    std::vector<std::pair<QString, QString>> l_steps;
    // Loopback first in all four namespaces.
    for (const QString& l_name : {l_gateway, l_lan1, l_lan2, l_wan})
        l_steps.emplace_back(l_name, QStringLiteral("link set lo up"));
    // Without snooping the bridge floods discovery multicast to every LAN host.
    l_steps.emplace_back(l_gateway, QStringLiteral("link add br0 type bridge mcast_snooping 0"));
    l_steps.emplace_back(
        l_gateway, QStringLiteral("addr add %1/24 dev br0").arg(QLatin1String(GatewayAddress)));
    l_steps.emplace_back(l_gateway, QStringLiteral("link set br0 up"));
    // Each veth pair keeps its gateway end as lan1, lan2 or wan0 and moves the other end, named
    // eth0, into the host's namespace. Every host therefore sees a single eth0.
    l_steps.emplace_back(
        l_gateway, QStringLiteral("link add lan1 type veth peer name eth0 netns %1").arg(l_lan1));
    l_steps.emplace_back(
        l_gateway, QStringLiteral("link add lan2 type veth peer name eth0 netns %1").arg(l_lan2));
    l_steps.emplace_back(
        l_gateway, QStringLiteral("link add wan0 type veth peer name eth0 netns %1").arg(l_wan));
    // Putting lan1 and lan2 into br0 makes both LAN hosts one segment with the gateway's address
    // on the bridge.
    l_steps.emplace_back(l_gateway, QStringLiteral("link set lan1 master br0 up"));
    l_steps.emplace_back(l_gateway, QStringLiteral("link set lan2 master br0 up"));
    l_steps.emplace_back(
        l_gateway, QStringLiteral("addr add %1 dev wan0").arg(QLatin1String(WanGatewayAddress)));
    l_steps.emplace_back(l_gateway, QStringLiteral("link set wan0 up"));
    l_steps.emplace_back(
        l_wan, QStringLiteral("addr add %1 dev eth0").arg(QLatin1String(WanHostAddress)));
    l_steps.emplace_back(l_wan, QStringLiteral("link set eth0 up"));
    for (const auto& l_lan :
        {std::make_pair(l_lan1, Lan1Address), std::make_pair(l_lan2, Lan2Address)}) {
        l_steps.emplace_back(l_lan.first,
            QStringLiteral("addr add %1/24 dev eth0").arg(QLatin1String(l_lan.second)));
        l_steps.emplace_back(l_lan.first, QStringLiteral("link set eth0 up"));
        // Discovery names no interface, so multicast needs a route of its own.
        l_steps.emplace_back(l_lan.first, QStringLiteral("route add 224.0.0.0/4 dev eth0"));
    }
    // Each step is split on single spaces, so no argument may contain a space; namespace names and
    // addresses do not. The first failing step stops the build, with m_error set by Setup.
    for (const auto& l_step : l_steps) {
        if (!Setup(QStringList {QStringLiteral("ip"), QStringLiteral("-n"), l_step.first}
                + l_step.second.split(QLatin1Char(' '))))
            return Result::Failed;
    }

    // Gateway::None leaves the network without a daemon. Otherwise the Secure choice decides
    // secure_mode.
    if (i_gateway == Gateway::None)
        return Result::Ready;
    if (!StartGateway(i_gateway == Gateway::Secure) || !WaitForGateway())
        return Result::Failed;
    return Result::Ready;
}

bool GatewayLab::Setup(const QStringList& i_command)
{
    QString l_output;
    // Runs in the current namespace; each step picks its namespace itself with "ip -n". On
    // failure, m_error holds the command line and its output.
    if (RunCommand(QString(), i_command, &l_output))
        return true;
    m_error = i_command.join(QLatin1Char(' ')) + QStringLiteral(": ") + l_output.trimmed();
    return false;
}

bool GatewayLab::StartGateway(bool i_secure)
{
    // The chains miniupnpd writes its mappings into, hooked where a router would hook them.
    const QString l_rules
        = QStringLiteral("table inet filter {\n"
                         "  chain miniupnpd {\n  }\n"
                         "  chain prerouting_miniupnpd {\n  }\n"
                         "  chain postrouting_miniupnpd {\n  }\n"
                         "  chain forward {\n"
                         "    type filter hook forward priority 0; policy accept;\n"
                         "    jump miniupnpd\n"
                         "  }\n"
                         "  chain prerouting {\n"
                         "    type nat hook prerouting priority -100; policy accept;\n"
                         "    jump prerouting_miniupnpd\n"
                         "  }\n"
                         "  chain postrouting {\n"
                         "    type nat hook postrouting priority 100; policy accept;\n"
                         "    jump postrouting_miniupnpd\n"
                         "  }\n"
                         "}\n");
    const QString l_config = QStringLiteral("ext_ifname=wan0\n"
                                            "listening_ip=br0\n"
                                            "http_port=%1\n"
                                            "enable_natpmp=no\n"
                                            "enable_upnp=yes\n"
                                            "ipv6_disable=yes\n"
                                            "secure_mode=%2\n"
                                            "system_uptime=no\n"
                                            "notify_interval=60\n"
                                            "clean_ruleset_interval=0\n"
                                            "uuid=7b1e4c52-5f0a-4d8e-9c3b-2a6d8f0e1b47\n"
                                            "lease_file=%3\n"
                                            "minissdpdsocket=%4\n"
                                            "upnp_table_name=filter\n"
                                            "upnp_nat_table_name=filter\n"
                                            "upnp_forward_chain=miniupnpd\n"
                                            "upnp_nat_chain=prerouting_miniupnpd\n"
                                            "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                                            "allow 1024-65535 192.168.77.0/24 1024-65535\n"
                                            "deny 0-65535 0.0.0.0/0 0-65535\n")
                                 .arg(GatewayHttpPort)
                                 .arg(i_secure ? QStringLiteral("yes") : QStringLiteral("no"),
                                     m_folder.filePath(QStringLiteral("leases")),
                                     m_folder.filePath(QStringLiteral("minissdpd.sock")));
    const QString l_rulesPath = m_folder.filePath(QStringLiteral("gateway.nft"));
    const QString l_configPath = m_folder.filePath(QStringLiteral("miniupnpd.conf"));
    for (const auto& l_file :
        {std::make_pair(l_rulesPath, l_rules), std::make_pair(l_configPath, l_config)}) {
        QFile l_out(l_file.first);
        // A failed open or write aborts before anything is started.
        if (!l_out.open(QIODevice::WriteOnly) || l_out.write(l_file.second.toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write ") + l_file.first;
            return false;
        }
    }

    QString l_output;
    // The chains are loaded into the gateway's namespace before miniupnpd starts and writes into
    // them.
    if (!RunCommand(Namespace(Host::Gateway),
            {QStringLiteral("nft"), QStringLiteral("-f"), l_rulesPath}, &l_output)) {
        m_error = QStringLiteral("nft failed: ") + l_output.trimmed();
        return false;
    }

    const QByteArray l_logPath
        = QFile::encodeName(m_folder.filePath(QStringLiteral("miniupnpd.log")));
    // Truncated on each start, so GatewayLog shows only this run's output.
    const int l_logFd = open(l_logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (l_logFd < 0) {
        m_error = QStringLiteral("cannot open the gateway log");
        return false;
    }
    // -d keeps miniupnpd in the foreground as the spawned process, so m_gatewayPid is what waitpid
    // and kill act on. The child holds its own copy of the log descriptor, so the parent closes
    // its copy.
    m_gatewayPid = Spawn(Namespace(Host::Gateway),
        {QStringLiteral("miniupnpd"), QStringLiteral("-f"), l_configPath, QStringLiteral("-d"),
            QStringLiteral("-P"), m_folder.filePath(QStringLiteral("miniupnpd.pid"))},
        l_logFd, m_error);
    close(l_logFd);
    return m_gatewayPid > 0;
}

// Ready once it answers a search and accepts a connection on its description port.
bool GatewayLab::WaitForGateway()
{
    // Probes from the LAN1 host, inside the allowed subnet. The thread stays in that namespace
    // until Leave near the end, which every path after a successful Enter reaches.
    if (!Enter(Host::Lan1))
        return false;
    sockaddr_in l_gateway;
    std::memset(&l_gateway, 0, sizeof(l_gateway));
    l_gateway.sin_family = AF_INET;
    inet_pton(AF_INET, GatewayAddress, &l_gateway.sin_addr);

    // Sent unicast to the gateway's SSDP port; the HOST header names the multicast group as a
    // discovery request does.
    const QByteArray l_search("M-SEARCH * HTTP/1.1\r\n"
                              "HOST: 239.255.255.250:1900\r\n"
                              "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                              "MAN: \"ssdp:discover\"\r\n"
                              "MX: 1\r\n\r\n");
    QElapsedTimer l_clock;
    l_clock.start();
    bool l_answered = false;
    const int l_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    l_gateway.sin_port = htons(SsdpPort);
    // Resends roughly every 50 ms until a reply starts with "HTTP/1.1 200", 5 s pass, or the
    // daemon exits. If it exits, it has been reaped, so its pid is cleared and StopGateway will
    // not signal a reused pid.
    while (l_udp >= 0 && !l_answered && l_clock.elapsed() < GatewayStartTimeoutMs) {
        if (waitpid(m_gatewayPid, nullptr, WNOHANG) == m_gatewayPid) {
            m_gatewayPid = -1;
            break;
        }
        sendto(l_udp, l_search.constData(), static_cast<size_t>(l_search.size()), 0,
            reinterpret_cast<const sockaddr*>(&l_gateway), sizeof(l_gateway));
        pollfd l_poll {l_udp, POLLIN, 0};
        if (poll(&l_poll, 1, 50) == 1) {
            char l_answer[2048];
            const ssize_t l_size = recv(l_udp, l_answer, sizeof(l_answer), 0);
            l_answered = l_size > 12 && std::memcmp(l_answer, "HTTP/1.1 200", 12) == 0;
        }
    }
    if (l_udp >= 0)
        close(l_udp);

    bool l_listening = false;
    // A search reply alone is not enough: the TCP connect to port 5555 must also succeed, because
    // that port serves RootDescriptionUrl.
    if (l_answered) {
        const int l_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        l_gateway.sin_port = htons(GatewayHttpPort);
        l_listening = l_tcp >= 0
            && ::connect(l_tcp, reinterpret_cast<const sockaddr*>(&l_gateway), sizeof(l_gateway))
                == 0;
        if (l_tcp >= 0)
            close(l_tcp);
    }
    Leave();
    // The daemon's log goes into the error so a start failure can be diagnosed.
    if (!l_listening)
        m_error = QStringLiteral("miniupnpd did not come up:\n") + GatewayLog();
    return l_listening;
}

void GatewayLab::StopGateway()
{
    if (m_gatewayPid <= 0)
        return;
    // SIGTERM first, then checks every 10 ms. After 3 s it sends SIGKILL and waits blocking. The
    // pid is cleared afterward, so a second call does nothing.
    kill(m_gatewayPid, SIGTERM);
    QElapsedTimer l_clock;
    l_clock.start();
    while (waitpid(m_gatewayPid, nullptr, WNOHANG) == 0) {
        if (l_clock.elapsed() > 3000) {
            kill(m_gatewayPid, SIGKILL);
            waitpid(m_gatewayPid, nullptr, 0);
            break;
        }
        usleep(10000);
    }
    m_gatewayPid = -1;
}

void GatewayLab::Teardown()
{
    // Leave comes first: children spawned for an empty namespace run in the thread's namespace,
    // which must be the original one again. The daemon is stopped before its namespace is deleted.
    Leave();
    StopGateway();
    // Newest first. Failures are ignored, and the list always ends empty, so the destructor's call
    // after an explicit Teardown does nothing.
    while (!m_namespaces.isEmpty()) {
        RunCommand(QString(),
            {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"),
                m_namespaces.takeLast()},
            nullptr);
    }
}

bool GatewayLab::Enter(Host i_host)
{
    // The starting namespace is saved only on the first Enter. Later Enter calls switch hosts, but
    // Leave still returns to where the first one began. thread-self is used because setns acts per
    // thread.
    if (m_originalNamespace < 0) {
        m_originalNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_originalNamespace < 0) {
            m_error = QStringLiteral("cannot open this thread's namespace");
            return false;
        }
    }
    return EnterNamespace(Namespace(i_host), m_error);
}

void GatewayLab::Leave()
{
    // Does nothing without a prior Enter. Otherwise it returns the thread to the saved namespace
    // and releases the descriptor.
    if (m_originalNamespace < 0)
        return;
    setns(m_originalNamespace, CLONE_NEWNET);
    close(m_originalNamespace);
    m_originalNamespace = -1;
}

bool GatewayLab::Run(Host i_host, const QStringList& i_command, QString* o_output)
{
    return RunCommand(Namespace(i_host), i_command, o_output);
}

bool GatewayLab::RunCommand(
    const QString& i_namespace, const QStringList& i_command, QString* o_output)
{
    int l_pipe[2];
    // Both ends are close-on-exec. The parent closes the write end right after the spawn, so a
    // read returns 0 once the child, and anything that inherited its stdout, has exited.
    if (pipe2(l_pipe, O_CLOEXEC) != 0)
        return false;
    QString l_error;
    const pid_t l_pid = Spawn(i_namespace, i_command, l_pipe[1], l_error);
    close(l_pipe[1]);
    // On spawn failure the output carries Spawn's error text instead of program output.
    if (l_pid < 0) {
        close(l_pipe[0]);
        if (o_output)
            *o_output = l_error;
        return false;
    }

    QByteArray l_output;
    QElapsedTimer l_clock;
    l_clock.start();
    bool l_timedOut = false;
    for (;;) {
        // The time left is recomputed each pass, so the 20 s limit covers the whole run, not each
        // read. A poll that times out kills the child with SIGKILL.
        const qint64 l_left = CommandTimeoutMs - l_clock.elapsed();
        pollfd l_poll {l_pipe[0], POLLIN, 0};
        if (l_left <= 0 || poll(&l_poll, 1, static_cast<int>(l_left)) == 0) {
            l_timedOut = true;
            kill(l_pid, SIGKILL);
            break;
        }
        char l_buffer[4096];
        const ssize_t l_size = read(l_pipe[0], l_buffer, sizeof(l_buffer));
        if (l_size < 0 && errno == EINTR)
            continue;
        if (l_size <= 0)
            break;
        l_output.append(l_buffer, static_cast<int>(l_size));
    }
    close(l_pipe[0]);
    int l_status = 0;
    // Always reaps the child, retrying on EINTR, so no zombie is left even after a timeout.
    while (waitpid(l_pid, &l_status, 0) < 0 && errno == EINTR) { }
    if (o_output) {
        *o_output = QString::fromLocal8Bit(l_output);
        if (l_timedOut)
            o_output->append(QStringLiteral("\n(timed out)"));
    }
    // Succeeds only if the command did not time out and exited normally with status 0.
    return !l_timedOut && WIFEXITED(l_status) && WEXITSTATUS(l_status) == 0;
}

bool GatewayLab::ListMappings(std::vector<Mapping>& o_mappings)
{
    o_mappings.clear();
    UPNPUrls l_urls;
    IGDdatas l_data;
    std::memset(&l_urls, 0, sizeof(l_urls));
    std::memset(&l_data, 0, sizeof(l_data));
    char l_lanAddress[64] = {};
    // Reads the gateway's description from the fixed URL and proceeds only on a return of 1.
    // l_urls is freed on both paths.
    if (UPNP_GetIGDFromUrl(RootDescriptionUrl, &l_urls, &l_data, l_lanAddress, sizeof(l_lanAddress))
        != 1) {
        FreeUPNPUrls(&l_urls);
        m_error = QStringLiteral("the gateway's description could not be read");
        return false;
    }
    bool l_complete = false;
    // Walks the table by index, up to 1000 entries. The result is true only if code 713 ends the
    // table. Any other error, or running past 1000, returns false with the entries read so far
    // left in o_mappings.
    for (int l_index = 0; l_index < 1000; ++l_index) {
        // Larger than miniupnpc fills, so every field ends with a zero.
        char l_externalPort[16] = {};
        char l_client[64] = {};
        char l_internalPort[16] = {};
        char l_protocol[16] = {};
        char l_description[128] = {};
        char l_enabled[16] = {};
        char l_remoteHost[128] = {};
        char l_duration[32] = {};
        const QByteArray l_indexText = QByteArray::number(l_index);
        const int l_result = UPNP_GetGenericPortMappingEntry(l_urls.controlURL,
            l_data.first.servicetype, l_indexText.constData(), l_externalPort, l_client,
            l_internalPort, l_protocol, l_description, l_enabled, l_remoteHost, l_duration);
        // 713 (SpecifiedArrayIndexInvalid) marks the end of the table.
        if (l_result == 713) {
            l_complete = true;
            break;
        }
        if (l_result != UPNPCOMMAND_SUCCESS) {
            m_error = QStringLiteral("GetGenericPortMappingEntry failed with %1").arg(l_result);
            break;
        }
        // Stored in the order external port, client, internal port, protocol, description,
        // duration.
        o_mappings.push_back({QString::fromLatin1(l_externalPort), QString::fromLatin1(l_client),
            QString::fromLatin1(l_internalPort), QString::fromLatin1(l_protocol),
            QString::fromLatin1(l_description), QString::fromLatin1(l_duration)});
    }
    FreeUPNPUrls(&l_urls);
    return l_complete;
}

QString GatewayLab::GatewayLog() const
{
    QFile l_log(m_folder.filePath(QStringLiteral("miniupnpd.log")));
    // An empty string if the log does not exist, for instance when the daemon was never started.
    if (!l_log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(l_log.readAll());
}
