/*
 * Only the driver's busy, time-out and internal exceptions become codes (-3002, -3001, and -3339
 * with the message); any other exception propagates. A reply is decoded against the command's CRC
 * only after it parses.
 */
#include "MirrelCommandExchange.h"

#include <string>

namespace mirrel {

MirrelResult exchangeCommand(const MirrelExchange& exchange, const MirrelCommand& command, MirrelResponse& reply) {
    std::string typed;
    try {
        typed = exchange(command.bits);
    } catch (const MirrelDriver::AlreadyBusyException&) {
        return {-3002, std::string()};
    } catch (const MirrelDriver::TimeoutException&) {
        return {-3001, std::string()};
    } catch (const MirrelDriver::InternalException& error) {
        return {-3339, error.what()};
    }
    if (!reply.parse(command.bits, typed))
        return {reply.error, std::string()};
    reply.decode(command.crc);
    return {0, std::string()};
}

}  // namespace mirrel
