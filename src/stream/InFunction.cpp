/*
 * Keeps the names of live markers in g_inFunctions for lookup by name.
 */
#include "stream/InFunction.h"

std::set<std::string> g_inFunctions;

InFunction::InFunction(const char* ip_name)
    : m_name(ip_name)
    , m_disposed(false)
{
    g_inFunctions.insert(m_name);
}

InFunction::~InFunction()
{
    Dispose();
}

void InFunction::Dispose()
{
    // Otherwise the destructor would erase a name another marker added since.
    if (m_disposed)
        return;
    g_inFunctions.erase(m_name);
    m_disposed = true;
}

bool InFunction::IsInFunction(const char* ip_name)
{
    return g_inFunctions.count(ip_name) != 0;
}
