/*
 * Builds and checks configuration file paths with Boost. A folder is made weakly canonical and
 * joined to a file name, and the result must end in one of the two configuration file names. A
 * failed check only prints a system error, and both validators still return their path.
 */
#include "config/ConfigPath.h"

#include "config/ConfigDirectory.h"
#include "platform/console/ConsoleMessage.h"

#include <boost/filesystem/operations.hpp>

namespace {

void reportPathFault()
{
    platform::console::systemError("Path Validation is failed:");
}

bool namesConfigFile(const std::string& path)
{
    return endsWith(path, configFileName) || endsWith(path, configNewFileName);
}

std::string canonicalText(const std::string& path)
{
    if (path.empty())
        return std::string();
    // Example: "/srv/cfg/" can come back as "/srv/cfg/.". The loop below erases two characters for
    // a trailing "/." and one for a trailing "/", leaving "/srv/cfg". The size > 1 test keeps a
    // bare "/".
    std::string text = boost::filesystem::weakly_canonical(boost::filesystem::path(path)).string();
    // A trailing separator comes back as a final "." component.
    while (text.size() > 1 && (endsWith(text, "/.") || endsWith(text, "/")))
        text.erase(text.size() - (text.back() == '/' ? 1 : 2));
    return text;
}

}  // namespace

bool endsWith(const std::string& s, const std::string& suffix)
{
    if (s.size() < suffix.size())
        return false;
    return s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string validateConfigPath(const std::string& dir, const std::string& name)
{
    const std::string folder = canonicalText(dir);
    if (folder.empty())
        reportPathFault();
    std::string result = folder;
    // When dir is empty, folder is empty too, so the result is just the name. Otherwise one slash
    // separates the folder from the name.
    if (!dir.empty())
        result += '/';
    result += name;
    if (!namesConfigFile(result))
        reportPathFault();
    return result;
}

std::string validateConfigPath(const std::string& path)
{
    const std::string result = canonicalText(path);
    if (result.empty())
        reportPathFault();
    if (!namesConfigFile(result))
        reportPathFault();
    return result;
}
