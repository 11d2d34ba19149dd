// NEPO reply reassembly and the init reply's fields on reports of arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tokens/nepo/NEPOExceptions.h"
#include "tokens/nepo/NEPOMessages.h"
#include "tokens/nepo/NEPOReaderHID.h"

using namespace orvane::nepo;

// Each nepoReportSize slice of the input is one report, and every report goes to both an init
// reply and an application reply, so one byte stream drives both reassembly paths side by side.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NEPOInit init;
    NEPOApplication application(1, 0);
    for (size_t offset = 0; offset < size; offset += nepoReportSize) {
        std::vector<uint8_t> report(data + offset, data + std::min(size, offset + nepoReportSize));
        // When the input ends partway through a report, the tail is zero-filled so addReport
        // always gets a full nepoReportSize report.
        report.resize(nepoReportSize, 0);
        for (NEPOTransaction* reply : {static_cast<NEPOTransaction*>(&init), static_cast<NEPOTransaction*>(&application)}) {
            try {
                // A false result means the reply is still incomplete, so only a completed reply is
                // passed on to checkReply.
                if (!reply->addReport(report.data()))
                    continue;
                NEPOReaderHID::checkReply(NEPOInit(), *reply);
            } catch (const std::out_of_range&) {
            } catch (const NEPOException&) {
            }
        }
        // The init reply's field accessors run after every report, whether or not the reply has
        // completed, so they also see partial and empty state.
        init.serial();
        init.name();
        init.supportsCommand(0xC0);
        init.channelId();
    }
    return 0;
}
