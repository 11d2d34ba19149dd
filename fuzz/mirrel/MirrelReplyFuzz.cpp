// The token's typed reply through parse, decode and the reply texts.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "MirrelCommand.h"
#include "MirrelResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the command is built once and shared by every input.
    static const mirrel::MirrelCommand command(4);
    const std::string typed(reinterpret_cast<const char*>(data), size);
    mirrel::MirrelResponse reply;
    // Only text that parse accepts against the command's bits goes on to decode.
    if (!reply.parse(command.bits, typed))
        return 0;
    // The three caught exception types count as expected rejections of a reply that parsed but did
    // not decode; anything else escapes to the fuzzer.
    try {
        reply.decode(command.crc);
        mirrel::replyCode(reply);
        mirrel::tokenInfoText(reply, 4);
        mirrel::tokenInfoText(reply, 12);
    } catch (const mirrel::MirrelResponse::ShortFrameException&) {
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
