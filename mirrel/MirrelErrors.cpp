/*
 * Looks up the fixed English message for a numeric result code of the token operations in one
 * table built on first use; the response builder reads messages through it, and a code outside the
 * table gives an empty message rather than an error.
 */
#include "MirrelErrors.h"

#include <map>

namespace mirrel {

const std::string& mirrelErrorMessage(std::int32_t code) {
    // A function-local static, so the map is built once, and safely across threads, on the first
    // call.
    static const std::map<std::int32_t, std::string> table{
        {0, "Success."},
        {-3000, "Mirrel Communication with the USB token interrupted."},
        {-3001, "Mirrel USB Token response is INCORRECT: No response from token."},
        {-3002, "Mirrel already in use"},
        {-3008, "Mirrel USB Token response is INCORRECT: Incorrect CommandID or data"},
        {-3010, "Mirrel USB Token response is INCORRECT: CRC Error."},
        {-3014, "Mirrel USB Token response is INCORRECT: Incomplete reply from token."},
        {-3015, "Mirrel USB Token crypto functionality is OFF, Unplug and re-plug the Token to turn it ON."},
        {-3016, "Mirrel USB Token received a message altered."},
        {-3020, "Input data: Unsupported Character."},
        {-3021, "Input Challenge Too long."},
        {-3022, "Input Challenge Too short."},
        {-3030, "Unknown GetTokenInfo CommandID."},
        {-3333, "Mirrel USB Token response is UNKNOWN."},
        {-3334, "Unknown Command ID."},
        {-3335, "Transmit error during asynchronous phase"},
        {-3336, "Transmit error during synchronous phase"},
        {-3337, "Unable to Create Window"},
        {-3338, "The pop-up was closed"},
        {-3339, "Unknown Error"},
        {-3340, "Mirrel USB Token is not reachable"},
        {-9999, "Not yet implemented"},
    };
    // The result is returned by reference, so a miss needs an empty string that outlives the call.
    static const std::string none;
    const auto entry = table.find(code);
    return entry == table.end() ? none : entry->second;
}

}  // namespace mirrel
