/*
 * Cuts an attachment list at each "|", so "a||b|" yields "a" and "b".
 */
#include "export/send_request.h"

#include <algorithm>

std::vector<std::string> SplitAttachmentList(const std::string& list) {
    std::vector<std::string> paths;
    for (std::size_t start = 0; start <= list.size();) {
        // After the last "|" find gives npos, which min turns into the list's end.
        const std::size_t end = std::min(list.find('|', start), list.size());
        if (end > start) paths.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}
