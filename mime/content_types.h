// The media type a receiver expects for a file, by its name's extension, so
// that mail clients can preview a PDF or show an image.
#pragma once

#include <string_view>

// The type of the common extensions (case aside), else
// "application/octet-stream".
std::string_view ContentTypeOfFileName(std::string_view fileName);
