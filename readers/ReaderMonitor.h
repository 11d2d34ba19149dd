#pragma once

#include "SCReaderTypes.h"

#include <string>
#include <utility>
#include <vector>

using ReaderEvent = std::pair<std::string, SCReader>;

// The events between two listings: attached readers, card changes, then detached readers.
std::vector<ReaderEvent> readerChanges(const std::vector<SCReader>& previous, const std::vector<SCReader>& current);
