/*
 * Test fixtures that change process state and undo it on destruction: a fresh temporary folder,
 * the working folder, and one environment variable. Each constructor records or creates what its
 * destructor later removes or restores. The destructors pass an error code, so a cleanup failure
 * is swallowed instead of thrown.
 */
#include "TempDir.h"

#include <boost/filesystem/operations.hpp>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

TempDir::TempDir()
{
    std::string pattern = (boost::filesystem::temp_directory_path() / "kvcfg-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer in place, so afterwards pattern names the
    // created folder.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    // canonical resolves links in the temporary path, so path_ matches paths the process reports
    // later.
    path_ = boost::filesystem::canonical(pattern).string();
}

TempDir::~TempDir()
{
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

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
