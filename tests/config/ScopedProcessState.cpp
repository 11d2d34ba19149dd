#include "ScopedProcessState.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>

WorkingDirectory::WorkingDirectory(const std::string& dir)
    : previous_(boost::filesystem::current_path().string())
{
    boost::filesystem::current_path(dir);
}

WorkingDirectory::~WorkingDirectory()
{
    boost::system::error_code ignored;
    boost::filesystem::current_path(previous_, ignored);
}

EnvironmentVariable::EnvironmentVariable(const char* name, const char* value)
    : name_(name), hadValue_(std::getenv(name) != nullptr), previous_(hadValue_ ? std::getenv(name) : "")
{
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

EnvironmentVariable::~EnvironmentVariable()
{
    if (hadValue_)
        ::setenv(name_.c_str(), previous_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}
