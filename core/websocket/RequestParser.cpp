/*
 * Parses the opening handshake text into RequestFields. The first line yields the method, path,
 * query and version, and the following lines, up to the first one without a colon, become headers.
 * Lines are split on line feeds only, and each parser strips the trailing carriage return itself.
 */
#include "core/websocket/RequestParser.h"

namespace websocket {
namespace {

// Takes the next line up to a line feed, which is removed; a carriage return stays.
bool nextLine(std::string_view& input, std::string_view& line) {
    // An empty input has no request line, so parseRequest returns false.
    if (input.empty()) return false;
    std::size_t end = input.find('\n');
    if (end == std::string_view::npos) {
        line = input;
        input = {};
    } else {
        line = input.substr(0, end);
        input.remove_prefix(end + 1);
    }
    return true;
}

bool parseRequestLine(std::string_view line, RequestFields& request) {
    std::size_t methodEnd = line.find(' ');
    if (methodEnd == std::string_view::npos) return false;

    std::size_t queryStart = std::string_view::npos;
    std::size_t pathEnd = std::string_view::npos;
    // Finds the space that ends the path and the first '?' inside it. For "GET /ws?x=1 HTTP/1.1\r"
    // the path is "/ws", the query is "x=1" and the version is "1.1".
    for (std::size_t i = methodEnd + 1; i < line.size(); ++i) {
        if (line[i] == ' ') {
            pathEnd = i;
            break;
        }
        if (line[i] == '?' && queryStart == std::string_view::npos && i + 1 < line.size()) queryStart = i + 1;
    }
    if (pathEnd == std::string_view::npos) return false;

    std::size_t protocolEnd = line.find('/', pathEnd + 1);
    if (protocolEnd == std::string_view::npos) return false;
    // The text between the space and the first slash must be exactly "HTTP".
    if (line.substr(pathEnd + 1, protocolEnd - pathEnd - 1) != "HTTP") return false;

    request.method = std::string(line.substr(0, methodEnd));
    if (queryStart != std::string_view::npos) {
        request.path = std::string(line.substr(methodEnd + 1, queryStart - 1 - (methodEnd + 1)));
        request.queryString = std::string(line.substr(queryStart, pathEnd - queryStart));
    } else {
        request.path = std::string(line.substr(methodEnd + 1, pathEnd - (methodEnd + 1)));
        request.queryString.clear();
    }
    // The line's last character is taken to be the carriage return.
    std::size_t versionStart = protocolEnd + 1;
    request.httpVersion = versionStart < line.size() ? std::string(line.substr(versionStart, line.size() - versionStart - 1))
                                                     : std::string();
    return true;
}

}  // namespace

bool parseRequest(std::string_view input, RequestFields& request) {
    std::string_view line;
    if (!nextLine(input, line) || !parseRequestLine(line, request)) return false;

    while (nextLine(input, line)) {
        std::size_t colon = line.find(':');
        // The first line without a colon, usually the blank "\r" line, ends the headers.
        if (colon == std::string_view::npos) break;
        // A colon that is the line's last character means no value and no carriage return, so the
        // header is dropped. "X:\r" is kept with an empty value.
        if (colon + 1 == line.size()) continue;
        std::size_t valueStart = colon + 1;
        while (valueStart + 1 < line.size() && line[valueStart] == ' ') ++valueStart;
        std::size_t valueEnd = line.back() == '\r' ? line.size() - 1 : line.size();
        std::string value = valueStart < valueEnd ? std::string(line.substr(valueStart, valueEnd - valueStart)) : std::string();
        // The multimap keeps repeated header names as separate entries.
        request.header.emplace(std::string(line.substr(0, colon)), std::move(value));
    }
    return true;
}

}  // namespace websocket
