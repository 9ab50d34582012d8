/*
 * Checks the tree of message parts and the text rendered from it: a part's header, body and
 * closing delimiter. The tests build small trees with AddChild, which stores a copy and gives it
 * the holder's boundary; so a part is filled in, and given its own children, before it is added,
 * and later changes go through the holder's children. Render calls one of the three rendering
 * methods and turns the buffer and length it gives into a value the tests can compare. Attachment
 * bodies are read from scratch files at the moment of rendering, so the file must be written
 * first.
 */
#include "mime/mail_body_part.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "codec/base64_codec.h"
#include "mime/text_transform.h"
#include "platform/platform.h"
#include "tests/support/test_environment.h"

namespace {

using RenderOperation = int (CMailBodyPart::*)(char**, int*) const;

// gaveBlock tells an empty block from no block at all, which an empty content cannot show.
struct Rendered {
    int succeeded = 0;
    bool gaveBlock = false;
    std::string content;
};

// The rendering method hands over a block from new[], and the caller must free it. The length does
// not count the closing NUL. Both outputs start as null and zero, so a method that gives no block
// must leave the length at zero.
Rendered Render(const CMailBodyPart& part, RenderOperation operation) {
    char* buffer = nullptr;
    int length = 0;
    Rendered result;
    result.succeeded = (part.*operation)(&buffer, &length);
    result.gaveBlock = buffer != nullptr;
    if (buffer != nullptr) {
        EXPECT_EQ(buffer[length], '\0') << "the block ends in a NUL after its length";
        // The length is used instead of the NUL, so content with NUL bytes inside would be kept
        // whole.
        result.content.assign(buffer, static_cast<std::size_t>(length));
    } else {
        EXPECT_EQ(length, 0);
    }
    // This also runs for a null buffer, where delete[] does nothing.
    delete[] buffer;
    return result;
}

// ---- The tree ------------------------------------------------------------------

TEST(BodyPartTree, NewPartHasTheDefaults) {
    const CMailBodyPart part;
    EXPECT_EQ(part.contentType, "text/plain");
    EXPECT_EQ(part.charset, "iso-8859-1");
    EXPECT_EQ(part.quotedPrintable, 1);
    EXPECT_TRUE(part.children.empty());
    EXPECT_TRUE(part.enclosingBoundary.empty());
    EXPECT_TRUE(part.fileName.empty());
    EXPECT_TRUE(part.attachmentTitle.empty());
    EXPECT_TRUE(part.contentBase.empty());
    EXPECT_TRUE(part.contentId.empty());
    EXPECT_TRUE(part.contentLocation.empty());
    EXPECT_TRUE(part.text.empty());
    // The coder stays empty until an attachment's body is rendered.
    EXPECT_EQ(part.coder.EncodedLength(), 0u);
}

// A boundary costs a draw of random numbers: only a part that will write
// one, a part with children, gets it, with its first child.
TEST(BodyPartTree, EveryPartWithChildrenHasItsOwnUuidBoundary) {
    // Matches lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12; regex_match accepts no
    // text around them.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        CMailBodyPart part;
        EXPECT_EQ(part.GetBoundary(), "");
        part.AddChild(CMailBodyPart());
        const std::string first = part.GetBoundary();
        EXPECT_TRUE(std::regex_match(first, uuid)) << first;
        part.AddChild(CMailBodyPart());
        // A second child must not draw a new boundary: the first child already holds the old one
        // as its enclosing boundary, and its delimiter would no longer match.
        EXPECT_EQ(part.GetBoundary(), first);
        EXPECT_EQ(part.children[0]->GetBoundary(), "");
        seen.insert(first);
    }
    EXPECT_EQ(seen.size(), 20u);
}

// AddChild returns the index of the new child, here 0, 1 and 2. Changing the caller's part
// afterwards must not reach the stored copy.
TEST(BodyPartTree, AddChildAppendsIndependentCopies) {
    CMailBodyPart root;
    CMailBodyPart first, second;
    first.text = "first";
    second.text = "second";
    EXPECT_EQ(root.AddChild(first), 0);
    EXPECT_EQ(root.AddChild(second), 1);
    {
        // This part is gone when its copy is checked below, so the tree cannot depend on the
        // caller's object.
        CMailBodyPart third;
        third.contentType = "text/html";
        EXPECT_EQ(root.AddChild(third), 2);
        EXPECT_EQ(root.children[2]->GetBoundary(), third.GetBoundary());
    }
    first.text = "changed";
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0]->GetText(), "first");
    EXPECT_EQ(root.children[1]->GetText(), "second");
    EXPECT_EQ(root.children[2]->contentType, "text/html");
    EXPECT_EQ(root.children[0]->GetBoundary(), first.GetBoundary());
    EXPECT_NE(root.children[0].get(), &first);
    for (const auto& child : root.children) EXPECT_EQ(child->enclosingBoundary, root.GetBoundary());
}

// A root with two children, the first of which has a grandchild.
class BodyPartCopy : public testing::Test {
  protected:
    // Built from the bottom up: a grandchild added to the local child after source took its copy
    // would not appear in source. Content base, encoding and enclosing boundary get values other
    // than the defaults, so a copy that forgets one of them is noticed.
    BodyPartCopy() {
        CMailBodyPart child;
        child.text = "child";
        CMailBodyPart grandchild;
        grandchild.contentType = "image/png";
        grandchild.fileName = "picture.png";
        child.AddChild(grandchild);
        source.AddChild(child);
        CMailBodyPart second;
        second.contentType = "text/html";
        source.AddChild(second);
        source.contentBase = "http://127.0.0.1/";
        source.quotedPrintable = 0;
        source.enclosingBoundary = "holder";
    }

    // Walks both trees side by side and ends at parts without children. The enclosing boundary of
    // the top part is left to the callers, since no parent is at hand to compare it with.
    static void ExpectSameTreeShape(const CMailBodyPart& copy, const CMailBodyPart& original) {
        EXPECT_NE(&copy, &original);
        EXPECT_EQ(copy.text, original.text);
        EXPECT_EQ(copy.contentType, original.contentType);
        EXPECT_EQ(copy.fileName, original.fileName);
        EXPECT_EQ(copy.contentBase, original.contentBase);
        EXPECT_EQ(copy.quotedPrintable, original.quotedPrintable);
        EXPECT_EQ(copy.GetBoundary(), original.GetBoundary());
        // This one is an ASSERT because the loop indexes both lists by the copy's size and would
        // run past the end of a shorter original.
        ASSERT_EQ(copy.children.size(), original.children.size());
        for (std::size_t i = 0; i < copy.children.size(); ++i) {
            EXPECT_EQ(copy.children[i]->enclosingBoundary, copy.GetBoundary());
            ExpectSameTreeShape(*copy.children[i], *original.children[i]);
        }
    }

    CMailBodyPart source;
};

// A copy keeps the boundaries instead of drawing new ones, so its children's enclosing boundaries
// still match the holder's.
TEST_F(BodyPartCopy, CopyConstructionIsDeepAndKeepsTheBoundaries) {
    const CMailBodyPart copy(source);
    ExpectSameTreeShape(copy, source);
    EXPECT_EQ(copy.enclosingBoundary, "holder");
}

TEST_F(BodyPartCopy, AssignmentReplacesTheFormerChildren) {
    CMailBodyPart target;
    // Three children against the source's two: assignment that appended, or overwrote only the
    // first two, would leave a wrong count.
    for (int i = 0; i < 3; ++i) target.AddChild(CMailBodyPart());
    target = source;
    ExpectSameTreeShape(target, source);
    EXPECT_EQ(target.enclosingBoundary, "holder");
}

// The source is destroyed before the copy is read, down to the grandchild, so a copy that shared
// any of these parts would be reading freed memory.
TEST_F(BodyPartCopy, CopySurvivesTheSource) {
    auto original = std::make_unique<CMailBodyPart>(source);
    const CMailBodyPart copy(*original);
    original.reset();
    ASSERT_EQ(copy.children.size(), 2u);
    EXPECT_EQ(copy.children[0]->children[0]->fileName, "picture.png");
}

// The right-hand side belongs to the object being assigned to. An assignment that dropped the old
// children first would destroy the part it is still copying from, so the new value has to be
// complete before the old tree goes. The child's boundary is saved beforehand for the same reason:
// that child no longer exists afterwards.
TEST_F(BodyPartCopy, AssignmentFromOwnDescendantKeepsItsTree) {
    const std::string childBoundary = source.children[0]->GetBoundary();
    source = *source.children[0];
    EXPECT_EQ(source.GetText(), "child");
    EXPECT_EQ(source.GetBoundary(), childBoundary);
    ASSERT_EQ(source.children.size(), 1u);
    EXPECT_EQ(source.children[0]->fileName, "picture.png");
    EXPECT_EQ(source.children[0]->enclosingBoundary, source.GetBoundary());
}

TEST_F(BodyPartCopy, SelfAssignmentChangesNothing) {
    // The comparison needs a separate copy taken beforehand; comparing source with itself would
    // pass whatever happened, and ExpectSameTreeShape also demands two different objects.
    const CMailBodyPart before(source);
    CMailBodyPart& alias = source;
    source = alias;
    ExpectSameTreeShape(source, before);
}

// Rendering fills the source's coder: the three bytes "abc" become the four characters "YWJj", and
// the line end is not counted. The copy takes the fields but not this leftover output. The source
// has children too, yet its body is only the encoded file.
TEST_F(BodyPartCopy, CopyGetsAFreshCoder) {
    testsupport::ScratchFile file("coder");
    file.Write("abc");
    source.fileName = file.PathText();
    ASSERT_EQ(Render(source, &CMailBodyPart::RenderPartBody).content, "YWJj\r\n");
    ASSERT_EQ(source.coder.EncodedLength(), 4u);
    const CMailBodyPart copy(source);
    EXPECT_EQ(copy.coder.EncodedLength(), 0u);
}

// The search compares the type exactly, letter case included, and returns the first match or null.
// It does not go down a level, so the image/gif inside the HTML child is not found.
TEST(BodyPartTree, FindChildByTypeLooksAtDirectChildrenInOrder) {
    CMailBodyPart root;
    EXPECT_EQ(root.FindChildByType("text/plain"), nullptr);
    CMailBodyPart html;
    html.contentType = "text/html";
    CMailBodyPart nested;
    nested.contentType = "image/gif";
    html.AddChild(nested);
    root.AddChild(html);
    CMailBodyPart plain;
    plain.text = "one";
    root.AddChild(plain);
    // The same local part can be changed and added again, because the tree already holds a copy of
    // its former state.
    plain.text = "two";
    root.AddChild(plain);
    EXPECT_EQ(root.FindChildByType("text/plain"), root.children[1].get());
    EXPECT_EQ(root.FindChildByType("text/html"), root.children[0].get());
    EXPECT_EQ(root.FindChildByType("TEXT/HTML"), nullptr);
    EXPECT_EQ(root.FindChildByType("image/gif"), nullptr);
    // A const part has its own overload, which must find the same child.
    const CMailBodyPart& constRoot = root;
    EXPECT_EQ(constRoot.FindChildByType("text/plain"), root.children[1].get());
}

// ---- Text preparation ----------------------------------------------------------

struct AssignCase {
    const char* label;
    std::string text, expected;
};

std::ostream& operator<<(std::ostream& out, const AssignCase& c) {
    return out << c.label;
}

class AssignTextCases : public testing::TestWithParam<AssignCase> {};

// The type starts as text/html to show that AssignText sets it back to text/plain. Dots at the
// start of a line are not doubled here, so the stored text is still what the reader should see.
TEST_P(AssignTextCases, MakesCrLfLineEndsAndKeepsTheDots) {
    CMailBodyPart part;
    part.contentType = "text/html";
    part.AssignText(GetParam().text);
    EXPECT_EQ(part.GetText(), GetParam().expected);
    EXPECT_EQ(part.contentType, "text/plain");
}

// A CR followed by LF is one line end; a CR or LF on its own is one as well. So "a\r\r\nb" reads
// as CR, then CR LF, and gives two line ends, and "a\n\rb" reads as LF, then CR, and gives two as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignTextCases,
    testing::Values(AssignCase{"MixedLineEnds", "w\rx\ny\r\nz", "w\r\nx\r\ny\r\nz"},
                    AssignCase{"CrCrLfIsTwoLineEnds", "a\r\r\nb", "a\r\n\r\nb"},
                    AssignCase{"LfCrIsTwoLineEnds", "a\n\rb", "a\r\n\r\nb"},
                    AssignCase{"TrailingLoneCr", "a\r", "a\r\n"},
                    AssignCase{"SecondLineDot", "a\n.b", "a\r\n.b"},
                    AssignCase{"FirstCharacterDot", ".a", ".a"},
                    AssignCase{"TwoDotLine", "a\r\n..\r\nb", "a\r\n..\r\nb"},
                    AssignCase{"DotAfterLoneCr", "a\r.b", "a\r\n.b"},
                    AssignCase{"DotInsideLine", "a.b", "a.b"}, AssignCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.label); });

// The values differ from a new part's defaults, so a reset to the defaults would be seen as well
// as any other change.
TEST(AssignText, ChangesNoOtherField) {
    CMailBodyPart part;
    part.charset = "gb2312";
    part.contentBase = "base";
    part.quotedPrintable = 0;
    part.AssignText("x");
    EXPECT_EQ(part.charset, "gb2312");
    EXPECT_EQ(part.contentBase, "base");
    EXPECT_EQ(part.quotedPrintable, 0);
}

// ---- Part headers --------------------------------------------------------------

struct HeaderCase {
    // The two flags and the encoding choose the format. Any non-zero quotedPrintable counts as on,
    // which the row with 7 checks.
    const char* label;
    bool attachment;
    bool withChild;
    int quotedPrintable;
    // {P} stands for the parent's boundary, {B} for the part's own.
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) {
    return out << c.label;
}

class PartHeaderFormats : public testing::TestWithParam<HeaderCase> {};

TEST_P(PartHeaderFormats, ChoosesTheFormatByAttachmentChildrenAndEncoding) {
    const auto& c = GetParam();
    CMailBodyPart parent;
    CMailBodyPart part;
    part.contentType = "application/pdf";
    part.charset = "gb2312";
    part.quotedPrintable = c.quotedPrintable;
    if (c.attachment) {
        // A file name makes the part an attachment, but the name shown in the header is the title.
        part.fileName = "ignored-here.pdf";
        part.attachmentTitle = "report.pdf";
    }
    // The child goes in before the part is added to the parent, so that the parent's copy already
    // has a boundary to announce.
    if (c.withChild) part.AddChild(CMailBodyPart());
    parent.AddChild(part);
    const CMailBodyPart& child = *parent.children[0];

    // The boundaries are random, so the placeholders can be filled in only once the tree exists. A
    // part without children has an empty boundary, and its rows do not use {B}.
    std::string expected = ReplaceAll(c.expected, "{P}", parent.GetBoundary());
    expected = ReplaceAll(expected, "{B}", child.GetBoundary());
    const Rendered header = Render(child, &CMailBodyPart::RenderPartHeader);
    EXPECT_EQ(header.succeeded, 1);
    EXPECT_EQ(header.content, expected);
}

// An attachment opens with two line ends and other parts with one. It is labelled base64 whatever
// quotedPrintable says, and names no charset. A container names no transfer encoding even with
// quoted-printable on, because the setting matters only to a text without children.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartHeaderFormats,
    testing::Values(
        HeaderCase{"AttachmentWithChildren", true, true, 0,
                   "\r\n\r\n--{P}\r\nContent-Type: application/pdf; "
                   "name=\"report.pdf\";\r\n Boundary=\"{B}\"\r\nContent-Transfer-Encoding: "
                   "base64\r\nContent-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n"},
        HeaderCase{"Attachment", true, false, 1,
                   "\r\n\r\n--{P}\r\nContent-Type: application/pdf; "
                   "name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
                   "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\n"},
        HeaderCase{
            "ContainerQuotedPrintable", false, true, 1,
            "\r\n--{P}\r\nContent-Type: application/pdf; charset=gb2312;\r\n Boundary=\"{B}\"\r\n"
            "\r\n"},
        HeaderCase{"ContainerUnencoded", false, true, 0,
                   "\r\n--{P}\r\nContent-Type: application/pdf; charset=gb2312;\r\n "
                   "Boundary=\"{B}\"\r\n\r\n"},
        HeaderCase{"TextQuotedPrintable", false, false, 7,
                   "\r\n--{P}\r\nContent-Type: application/pdf; charset=gb2312\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\n"},
        HeaderCase{"TextUnencoded", false, false, 0,
                   "\r\n--{P}\r\nContent-Type: application/pdf; charset=gb2312\r\n\r\n"}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

class PartHeaderLines : public testing::Test {
  protected:
    PartHeaderLines() {
        CMailBodyPart part;
        part.charset = "gb2312";
        parent.AddChild(part);
    }
    // Tests change the parent's copy through this, since the local part of the constructor is no
    // longer connected to the tree.
    CMailBodyPart& Child() { return *parent.children[0]; }
    // Each optional line brings its own line end; the last "\r\n" is the blank line that separates
    // header from body.
    std::string Expected(const std::string& optionalLines) {
        return "\r\n--" + parent.GetBoundary() +
               "\r\nContent-Type: text/plain; charset=gb2312\r\n"
               "Content-Transfer-Encoding: quoted-printable\r\n" +
               optionalLines + "\r\n";
    }
    CMailBodyPart parent;
};

TEST_F(PartHeaderLines, TextPartHeader) {
    EXPECT_EQ(Render(Child(), &CMailBodyPart::RenderPartHeader).content, Expected(""));
}

// The fields are set in another order than they are expected in: the rendering fixes the order as
// base, ID, location.
TEST_F(PartHeaderLines, OptionalLinesInOrderBeforeTheBlankLine) {
    Child().contentLocation = "loc";
    Child().contentBase = "http://127.0.0.1/";
    Child().contentId = "<id@x>";
    EXPECT_EQ(Render(Child(), &CMailBodyPart::RenderPartHeader).content,
              Expected("Content-Base: http://127.0.0.1/\r\nContent-ID: <id@x>\r\n"
                       "Content-Location: loc\r\n"));
}

// A field left empty must write no line, not a header with an empty value.
TEST_F(PartHeaderLines, OnlyTheSetOptionalLine) {
    Child().contentId = "<id@x>";
    EXPECT_EQ(Render(Child(), &CMailBodyPart::RenderPartHeader).content,
              Expected("Content-ID: <id@x>\r\n"));
}

// A value holding line breaks, even the "." line that ends a message text,
// renders as the same value with a space for each break.
TEST(PartHeader, NoValueCanAddALineOrEndTheMessageText) {
    // The value mixes all three kinds of break. CR LF becomes one space, not two, and so does a
    // lone LF or CR, which gives exactly the flat value below.
    const std::string hostile = "v\r\n.\r\nRSET\nX-Added: 1\rend";
    const std::string flat = "v . RSET X-Added: 1 end";
    using Field = std::string CMailBodyPart::*;
    for (const Field field :
         {&CMailBodyPart::contentType, &CMailBodyPart::charset, &CMailBodyPart::attachmentTitle,
          &CMailBodyPart::contentBase, &CMailBodyPart::contentId, &CMailBodyPart::contentLocation,
          &CMailBodyPart::boundary}) {
        // Renders the same small tree with a single field changed. Both boundaries are fixed
        // beforehand, since random ones would make any two renderings differ, and they must
        // survive AddChild. The file name makes the part an attachment, the form that shows the
        // title.
        const auto rendered = [&](const std::string& value, RenderOperation operation) {
            CMailBodyPart parent;
            parent.boundary = "P";
            CMailBodyPart part;
            part.boundary = "B";
            part.fileName = "unread.bin";
            part.AddChild(CMailBodyPart());
            // The field is set after the part got its child and before the parent copies it, so a
            // changed boundary replaces "B" and still reaches the rendered copy.
            part.*field = value;
            parent.AddChild(part);
            return Render(*parent.children[0], operation).content;
        };
        EXPECT_EQ(rendered(hostile, &CMailBodyPart::RenderPartHeader),
                  rendered(flat, &CMailBodyPart::RenderPartHeader));
        EXPECT_EQ(rendered(hostile, &CMailBodyPart::RenderPartTrailer),
                  rendered(flat, &CMailBodyPart::RenderPartTrailer));
    }
}

// A part that was not added to another has no enclosing boundary to open its header with, so
// rendering reports 0 and leaves the buffer null.
TEST(PartHeader, PartWithoutParentFailsWithoutABlock) {
    const CMailBodyPart orphan;
    const Rendered header = Render(orphan, &CMailBodyPart::RenderPartHeader);
    EXPECT_EQ(header.succeeded, 0);
    EXPECT_FALSE(header.gaveBlock);
}

// ---- Bodies and trailer --------------------------------------------------------

TEST(TextPartBody, QuotedPrintableOrAsItIs) {
    CMailBodyPart part;
    // The 80 letters are longer than the 76 characters quoted-printable allows in a line, so the
    // encoded body also holds a soft line break.
    part.AssignText("price=3\n" + std::string(80, 'x'));
    Rendered body = Render(part, &CMailBodyPart::RenderPartBody);
    EXPECT_EQ(body.succeeded, 1);
    EXPECT_EQ(body.content, EncodeQuotedPrintable(part.text));
    // Eleven characters: "price" is 5, "=" becomes the three of "=3D", then "3" and the CR LF that
    // AssignText made of the LF.
    EXPECT_EQ(body.content.substr(0, 11), "price=3D3\r\n");
    // The setting is read at each rendering, so the same part can switch to its plain text.
    part.quotedPrintable = 0;
    body = Render(part, &CMailBodyPart::RenderPartBody);
    EXPECT_EQ(body.succeeded, 1);
    EXPECT_EQ(body.content, part.text);
}

// An empty text still gives a block, holding just the NUL. An empty attachment differs: it
// succeeds without a block.
TEST(TextPartBody, EmptyTextGivesAnEmptyBlock) {
    const CMailBodyPart part;
    const Rendered body = Render(part, &CMailBodyPart::RenderPartBody);
    EXPECT_EQ(body.succeeded, 1);
    EXPECT_TRUE(body.gaveBlock);
    EXPECT_EQ(body.content, "");
}

struct AttachmentCase {
    const char* label;
    std::string bytes;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const AttachmentCase& c) {
    return out << c.label;
}

class AttachmentBodies : public testing::TestWithParam<AttachmentCase> {};

// Once a file name is set, the body comes from the file and the part's text is not used.
TEST_P(AttachmentBodies, Base64InLinesOf76EachEndedByCrLf) {
    testsupport::ScratchFile file("attachment");
    file.Write(GetParam().bytes);
    CMailBodyPart part;
    part.fileName = file.PathText();
    part.text = "ignored";
    // The coder lives in the part and keeps its output between calls; the second round shows that
    // the new rendering replaces it instead of adding to it.
    for (int round = 0; round < 2; ++round) {
        const Rendered body = Render(part, &CMailBodyPart::RenderPartBody);
        EXPECT_EQ(body.succeeded, 1);
        EXPECT_EQ(body.content, GetParam().expected);
        EXPECT_EQ(body.gaveBlock, !GetParam().bytes.empty());
    }
}

// 57 bytes are 19 groups of three, so 19 times 4 gives exactly 76 characters and one line, with no
// empty line after it. The 58th byte starts a second line, "AA==".
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentBodies,
    testing::Values(AttachmentCase{"Empty", "", ""},
                    AttachmentCase{"ShortLine", "foobar", "Zm9vYmFy\r\n"},
                    AttachmentCase{"Padded", "fooba", "Zm9vYmE=\r\n"},
                    AttachmentCase{"Bytes57OneFullLine", std::string(57, '\0'),
                                   std::string(76, 'A') + "\r\n"},
                    AttachmentCase{"Bytes58TwoLines", std::string(58, '\0'),
                                   std::string(76, 'A') + "\r\nAA==\r\n"},
                    AttachmentCase{"Bytes114TwoFullLines", std::string(114, '\xFF'),
                                   std::string(76, '/') + "\r\n" + std::string(76, '/') + "\r\n"}),
    [](const testing::TestParamInfo<AttachmentCase>& info) {
        return std::string(info.param.label);
    });

// 57 bytes give 76 characters and a line end, 78 in all; one more byte adds four characters and a
// line end, 84. The part is not changed between the two, so the file is read again at each
// rendering.
TEST(AttachmentBody, LengthsOf57And58Bytes) {
    testsupport::ScratchFile file("lengths");
    CMailBodyPart part;
    part.fileName = file.PathText();
    file.Write(std::string(57, 'q'));
    EXPECT_EQ(Render(part, &CMailBodyPart::RenderPartBody).content.size(), 78u);
    file.Write(std::string(58, 'q'));
    EXPECT_EQ(Render(part, &CMailBodyPart::RenderPartBody).content.size(), 84u);
}

// A file larger than the pieces the rendering encodes at a time, of a length
// that leaves a padded last line: the same lines as one encoding of it all.
TEST(AttachmentBody, LargeFileIsTheLinesOfOneWholeEncoding) {
    // 200003 is 66667 groups of three and two bytes over, so the encoding ends in a single "=".
    // Its 266672 characters fill 3508 lines and leave 64 for the last.
    std::string bytes(200003, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        // A fixed start value makes the bytes the same in each run, and the unsigned product
        // simply wraps. The top byte is taken because the low bits of such a generator repeat
        // quickly. With varied bytes, a piece lost, doubled or out of place shows up.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    CBase64Codec whole;
    whole.EncodeBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()));
    const std::string encoded(whole.EncodedText(), whole.EncodedLength());
    std::string expected;
    // The codec's text has no line ends, so they are added here after every 76 characters; substr
    // gives a shorter last line.
    for (std::size_t at = 0; at < encoded.size(); at += 76)
        expected += encoded.substr(at, 76) + "\r\n";

    testsupport::ScratchFile file("large-attachment");
    file.Write(bytes);
    CMailBodyPart part;
    part.fileName = file.PathText();
    EXPECT_EQ(Render(part, &CMailBodyPart::RenderPartBody).content, expected);
}

// The scratch file only supplies a path here, as nothing is written to it. The last error is
// cleared first, so a non-zero value afterwards comes from the failed rendering.
TEST(AttachmentBody, MissingFileFailsWithoutABlock) {
    testsupport::ScratchFile file("missing");
    CMailBodyPart part;
    part.fileName = file.PathText();
    platform::SetLastError(0);
    const Rendered body = Render(part, &CMailBodyPart::RenderPartBody);
    EXPECT_EQ(body.succeeded, 0);
    EXPECT_FALSE(body.gaveBlock);
    EXPECT_NE(platform::GetLastError(), 0u);
}

// The trailer uses the part's own boundary, the one its children's headers open with, so it needs
// no parent. It has no line end of its own because the header of a following part starts with one.
TEST(PartTrailer, ClosingDelimiterWithoutLineEnd) {
    const CMailBodyPart part;
    const Rendered trailer = Render(part, &CMailBodyPart::RenderPartTrailer);
    EXPECT_EQ(trailer.succeeded, 1);
    EXPECT_EQ(trailer.content, "\r\n--" + part.GetBoundary() + "--");
}

}  // namespace
