#pragma once

#include <set>
#include <string>

// Names of the InFunction markers now alive. A set: an inner marker with the same name as an
// outer one removes the name for both when it goes.
extern std::set<std::string> g_inFunctions;

// Marks a named function as running for the marker's lifetime (or until Dispose()).
class InFunction
{
public:
    explicit InFunction(const char* ip_name);
    ~InFunction();
    InFunction(const InFunction&) = delete;
    InFunction& operator=(const InFunction&) = delete;

    // Ends the mark early; later calls do nothing.
    void Dispose();

    static bool IsInFunction(const char* ip_name);

private:
    std::string m_name;
    bool m_disposed;
};
