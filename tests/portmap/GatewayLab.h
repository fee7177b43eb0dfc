#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

// A private network built from network namespaces for the tests: a gateway with a LAN bridge
// (192.168.77.1/24) and a WAN link, two LAN hosts (.11 and .12) and a host behind the WAN link.
// The gateway may run miniupnpd as the Internet gateway device. Nothing is linked to the
// machine's own namespace, and no namespace has a default route.
class GatewayLab
{
public:
    enum class Gateway { None, Open, Secure };
    enum class Result { Ready, Unsupported, Failed };
    enum class Host { Gateway, Lan1, Lan2, Wan };

    static const char* const GatewayAddress;
    static const char* const Lan1Address;
    static const char* const Lan2Address;
    static const char* const RootDescriptionUrl;

    struct Mapping
    {
        QString m_externalPort;
        QString m_client;
        QString m_internalPort;
        QString m_protocol;
        QString m_description;
        QString m_duration;
    };

    GatewayLab();
    // Leaves the LAN host, ends miniupnpd and deletes the namespaces.
    ~GatewayLab();

    GatewayLab(const GatewayLab&) = delete;
    GatewayLab& operator=(const GatewayLab&) = delete;

    // Unsupported where namespaces cannot be made here (not root, no "ip netns").
    Result Build(Gateway i_gateway);
    const QString& Error() const { return m_error; }

    QString Namespace(Host i_host) const;

    // Moves the calling thread into a host's network namespace; Leave() brings it back.
    bool Enter(Host i_host);
    void Leave();

    // Runs a program inside a host's namespace; false unless it exits with 0.
    bool Run(Host i_host, const QStringList& i_command, QString* o_output = nullptr);

    // The gateway's port mappings, asked over UPnP from the calling thread's namespace.
    bool ListMappings(std::vector<Mapping>& o_mappings);

    QString GatewayLog() const;

private:
    bool RunCommand(const QString& i_namespace, const QStringList& i_command, QString* o_output);
    bool Setup(const QStringList& i_command);
    bool StartGateway(bool i_secure);
    bool WaitForGateway();
    void StopGateway();
    void Teardown();

    QString m_prefix;
    QStringList m_namespaces;
    QTemporaryDir m_folder;
    pid_t m_gatewayPid;
    int m_originalNamespace;
    QString m_error;
};

// Switches the calling thread into a named network namespace.
bool EnterNamespace(const QString& i_name, QString& o_error);
