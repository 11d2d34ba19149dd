/*
 * Turns a WhiteBoxTableSet of embedded bytes into the form whiteBoxEncryptBlock reads. mzd_load
 * parses the two 128 x 128 mixing matrices, and copyTable puts each of the ten byte tables into a
 * heap object of its exact shape after checking its size. The two masks are only pointed at, so
 * their data must stay valid while the tables are used.
 */
#include "utils/wbc/WhiteBoxWorkingTables.h"

#include <cstring>

namespace {

template <typename Shape>
int copyTable(const EmbeddedTable& table, std::unique_ptr<Shape>& out)
{
    // Null data, or any size other than sizeof(Shape), is refused before anything is allocated.
    if (table.data == nullptr || table.size != sizeof(Shape))
        return mzd_wrong_size;
    out = std::make_unique<Shape>();
    std::memcpy(out.get(), table.data, sizeof(Shape));
    return 0;
}

}  // namespace

WhiteBoxWorkingTables::~WhiteBoxWorkingTables()
{
    mzd_release(inputMatrix);
    mzd_release(outputMatrix);
}

int WhiteBoxWorkingTables::build(const WhiteBoxTableSet& set)
{
    if (set.inputNibblesMask.size != sizeof(NibbleCodes) || set.outputNibblesMask.size != sizeof(NibbleCodes))
        return mzd_wrong_size;
    inputNibblesMask = set.inputNibblesMask.data;
    outputNibblesMask = set.outputNibblesMask.data;

    int status = mzd_load(set.initEn.data, set.initEn.size, &inputMatrix);
    if (status == 0)
        status = mzd_load(set.finaDe.data, set.finaDe.size, &outputMatrix);
    if (status == 0 && (inputMatrix->nrows != 128 || inputMatrix->ncols != 128 || outputMatrix->nrows != 128 ||
                        outputMatrix->ncols != 128))
        status = mzd_wrong_size;
    // Every copy runs even after an earlier failure, and any failing copy overrides status. Since
    // every failure here is mzd_wrong_size, build returns 0 only when everything passed.
    const int copies[] = {
        copyTable(set.inputNibbles, inputNibbles),   copyTable(set.firstRound, firstRound),
        copyTable(set.firstXor, firstXor),           copyTable(set.roundsII, roundsII),
        copyTable(set.roundsIIXor, roundsIIXor),     copyTable(set.roundsIII, roundsIII),
        copyTable(set.roundsIIIXor, roundsIIIXor),   copyTable(set.lastRound, lastRound),
        copyTable(set.lastXor, lastXor),             copyTable(set.outputNibbles, outputNibbles),
    };
    for (int copy : copies)
        if (copy != 0)
            status = copy;
    return status;
}
