// Writes composed messages into a folder as a receiving server would store
// them (the DATA text without its end line), for a mail parser to read back:
// the message writes itself through the session's data writer, so dots are
// left doubled; the reader undoes that, as a server does.
#include <fstream>
#include <iostream>
#include <string>

#include "mime/mail_message.h"
#include "smtp/data_writer.h"

namespace {

// GB2312 texts. Literals are split where a hexadecimal escape could run on.
const std::string zhangSan = "\xD5\xC5\xC8\xFD";
// As in the other GB2312 texts here, every byte has its high bit set, two bytes to a character, so
// no half of a character can pass for a comma, a dot or an angle bracket.
const std::string liSi = "\xC0\xEE\xCB\xC4";
const std::string wangWu = "\xCD\xF5\xCE\xE5";
const std::string testMail = "\xB2\xE2\xCA\xD4\xD3\xCA\xBC\xFE";
const std::string helloWorld = "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7";
const std::string chineseText = "\xD6\xD0\xCE\xC4\xD5\xFD\xCE\xC4";

// Collects the whole message in memory and opens the file only once WriteTo has succeeded, so a
// message that fails leaves no half-written file, and a file from an earlier run stays as it was.
// The sink accepts everything, so a false from WriteTo does not start there.
bool WriteMessage(const CMailMessage& message, const std::string& path) {
    std::string wire;
    DataWriter writer([&wire](const char* data, std::size_t length) {
        wire.append(data, length);
        return true;
    });
    std::string unreadFile;
    if (!message.WriteTo([&writer](const char* data,
                                   std::size_t length) { return writer.Write(data, length); },
                         unreadFile)) {
        return false;
    }
    // Binary mode keeps the CR LF pairs exactly as sent; text mode on Windows would turn each LF
    // into another CR LF. A failed open also shows in the returned state.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << wire;
    return static_cast<bool>(out);
}

// The plain body exercises what quoted-printable and dot doubling must keep:
// "=" signs, a line ending in "=", leading dots, a line long enough for soft
// breaks (with a dot right after one), and bytes outside ASCII.
std::string PlainBodyText() {
    std::string longLine;
    // The numbered words take 200 characters (ten of 6, twenty of 7); with the 74 x's and the 13
    // of the tail the line has 287, far over the 76 that quoted-printable allows.
    for (int i = 0; i < 30; ++i) longLine += "word" + std::to_string(i) + " ";
    longLine += std::string(74, 'x') + " .after-break";
    // "=3D" is itself a valid escape: were the "=" sent unencoded, a reader would decode
    // "price=3D4" to "price=4". The line holding a lone dot would end the DATA text if it were not
    // doubled.
    return "price=3D4\nends with=\n.leading dot\n..two dots\n.\n" + longLine + "\nlast line";
}

std::string AttachmentBytes() {
    std::string bytes;
    // 7 has no factor in common with 256, so any 256 steps in a row yield every byte value once:
    // 3, 10, 17 and so on, with i = 36 giving 255 and i = 37 wrapping to 6. The 1000 bytes thus
    // include NUL, CR and LF, and being one more than a multiple of 3 they end in base64 padding.
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 256));
    return bytes;
}

bool Plain(const std::string& folder) {
    CMailMessage message;
    message.from = CMailAddress("Sender", "sender@b.cn");
    message.AddRecipientList("a@b.cn, Bee <b@b.cn>", Recipient_To);
    message.AddRecipientList("c@b.cn", Recipient_Cc);
    message.AddRecipientList("hidden@b.cn", Recipient_Bcc);
    message.subject = "Plain round trip";
    message.replyTo = CMailAddress("reply@b.cn");
    message.SetPlainBody(PlainBodyText());
    return WriteMessage(message, folder + "/plain.eml");
}

bool Chinese(const std::string& folder) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.from = CMailAddress(wangWu, "ww@b.cn");
    // One list mixes both separators, the comma and the semicolon, and puts a bare address between
    // two named ones.
    message.AddRecipientList(zhangSan + " <zs@b.cn>,c@d.cn;" + liSi + " <ls@d.cn>", Recipient_To);
    // The space inside the name matters: readers drop white space between two adjacent encoded
    // words, so it survives only if it is encoded along with the text.
    message.AddRecipientList(zhangSan + " " + liSi + " <both@d.cn>", Recipient_Cc);
    // "_", "=" and "?" have meanings of their own inside a Q-encoded word (a space, an escape, a
    // delimiter), so they must come back as plain characters.
    message.subject = testMail + " a_b=c?";
    message.SetPlainBody(helloWorld + "\n." + chineseText + "\n" + chineseText);
    return WriteMessage(message, folder + "/chinese.eml");
}

bool Mixed(const std::string& folder) {
    const std::string attachmentPath = folder + "/attachment.bin";
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
    // before the message reads the file.
    std::ofstream(attachmentPath, std::ios::binary | std::ios::trunc) << AttachmentBytes();
    CMailMessage message;
    message.EnableMime(1);
    message.SetCharset("gb2312");
    message.from = CMailAddress("sender@b.cn");
    message.AddRecipientList(zhangSan + " <zs@b.cn>", Recipient_To);
    message.subject = "Mixed " + testMail;
    message.SetPlainBody(helloWorld + "\nprice=3D4\n.dot");
    CMailBodyPart attachment;
    attachment.fileName = attachmentPath;
    // The title differs from the name on disk, attachment.bin, which shows which of the two
    // reaches the reader.
    attachment.attachmentTitle = "data.bin";
    attachment.contentType = "application/octet-stream";
    message.rootPart.AddChild(attachment);
    return WriteMessage(message, folder + "/mixed.eml");
}

// Attachments whose names need encoding, in the charset of the message:
// GB2312, GBK-only characters (镕, 喆), UTF-8, and RFC-special ASCII.
bool Names(const std::string& folder, const std::string& charset,
           const std::vector<std::string>& titles, const std::string& file) {
    // All titles share this one small file, since only the names are under test. Each call
    // rewrites it with the same content, so calls in the same folder do not disturb each other.
    const std::string attachmentPath = folder + "/named.bin";
    std::ofstream(attachmentPath, std::ios::binary | std::ios::trunc) << "named";
    CMailMessage message;
    message.EnableMime(1);
    message.SetCharset(charset);
    message.from = CMailAddress("sender@b.cn");
    message.AddRecipientList("a@b.cn", Recipient_To);
    message.subject = "Names";
    message.SetPlainBody("see the files");
    for (const std::string& title : titles) {
        CMailBodyPart attachment;
        attachment.fileName = attachmentPath;
        attachment.attachmentTitle = title;
        attachment.contentType = "application/pdf";
        attachment.charset = charset;
        message.rootPart.AddChild(attachment);
    }
    return WriteMessage(message, folder + "/" + file);
}

// One message for each charset, stopping at the first that fails. In the GBK name the second byte
// is 0x46, an ASCII "F", so code that goes byte by byte could take half a character for a letter.
bool AllNames(const std::string& folder) {
    const std::string report = "\xB1\xA8\xB8\xE6";  // 报告
    // The second title has 66 bytes: 30 x's, eight times the 4 bytes of report, and ".pdf". That
    // is 88 characters in base64, more than the 75 an encoded word may have, so it tests long
    // names whose two-byte characters must not be cut apart.
    return Names(folder, "gb2312", {report + " 1.pdf", std::string(30, 'x') + report + report + report + report + report + report + report + report + ".pdf"},
                 "names_gb2312.eml") &&
           Names(folder, "gbk", {"\xE9\x46\x86\xB4.pdf"}, "names_gbk.eml") &&
           Names(folder, "utf-8",
                 {"Pr\xC3\xBC" "fbericht \xE2\x80\x93 \xE6\x9D\xB1.pdf", "a; b\"c=d (e).pdf"},
                 "names_utf8.eml");
}

// The text is GB2312, so callers set that charset. It has an "=" in the style attribute, a line
// that starts with a dot, and that same line runs to 128 characters, which needs soft breaks.
std::string HtmlText() {
    return "<html><body>\n<p style=\"color:red\">" + helloWorld + "</p>\n.<p>" +
           std::string(120, 'h') + "</p>\n</body></html>";
}

// HTML with no plain text set beside it; RelatedWithPlain covers the pair.
bool Related(const std::string& folder) {
    CMailMessage message;
    message.SetCharset("gb2312");
    message.from = CMailAddress("sender@b.cn");
    message.AddRecipientList("a@b.cn", Recipient_To);
    message.subject = "Related";
    message.SetHtmlBody(HtmlText(), "http://127.0.0.1/base/");
    return WriteMessage(message, folder + "/related.eml");
}

bool RelatedWithPlain(const std::string& folder) {
    CMailMessage message;
    message.EnableMime(1);
    message.SetCharset("gb2312");
    message.from = CMailAddress("sender@b.cn");
    message.AddRecipientList("a@b.cn", Recipient_To);
    message.subject = "Related with plain";
    message.SetPlainBody(chineseText);
    message.SetHtmlBody(HtmlText(), "http://127.0.0.1/base/");
    return WriteMessage(message, folder + "/related_plain.eml");
}

}  // namespace

// The folder must exist already, as opening a file does not create it. Exit codes are 0 for
// success, 1 when a message fails and 2 for wrong usage.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: roundtrip_writer FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    // The first failure skips the messages after it, so files of an earlier run may remain in the
    // folder beside new ones.
    const bool written = Plain(folder) && Chinese(folder) && Mixed(folder) && Related(folder) &&
                         RelatedWithPlain(folder) && AllNames(folder);
    if (!written) std::cerr << "a message could not be written\n";
    return written ? 0 : 1;
}
