/*
 * Chains the reading and parsing of a configuration file into a record. On failure it either exits
 * the process or returns false, as the caller chooses.
 */
#include "config/ConfigLoader.h"

#include "config/ConfigDirectory.h"
#include "config/ConfigFileReader.h"
#include "config/ConfigParser.h"
#include "platform/console/ConsoleMessage.h"

#include <cstdlib>
#include <exception>

bool loadConfigFileAt(const std::string& path, ConfigRecord& record, bool exitOnError)
{
    bool loaded = false;
    try {
        std::string text;
        // Parsing runs only after a successful read; the text is moved because parseConfig takes
        // it by value.
        loaded = readConfigFile(path.c_str(), text) && parseConfig(std::move(text), record);
    } catch (const std::exception& e) {
        // A folder on the path whose status cannot be read.
        platform::console::writeOutput(e.what());
    }
    // std::exit(1) runs static destructors but does not unwind the stack, so locals of the callers
    // are not destroyed.
    if (!loaded && exitOnError)
        std::exit(1);
    return loaded;
}

bool loadConfigFile(ConfigRecord& record, bool exitOnError)
{
    return loadConfigFileAt(configDirectory() + configFileName, record, exitOnError);
}

void loadConfigOrExit(ConfigRecord& record)
{
    loadConfigFile(record, true);
}

bool loadConfig(ConfigRecord& record)
{
    return loadConfigFile(record, false);
}
