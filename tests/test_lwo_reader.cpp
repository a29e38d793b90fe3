// The buffered reader's field reads, the file header and the two chunk readers, host-free.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/lwo_files.h"

using namespace lwo_test;

namespace {

// Appended after a fixture's bytes, so reading it back right after a field shows that the field
// took exactly its own width and no more.
constexpr uint8_t kMarker = 0xA5;

// bytes followed by the marker byte, so a test can see where the read left the stream.
std::string marked(const Bytes& bytes, const std::string& tag)
{
    // Copies the bytes and adds the marker before fixture writes them out. The tests pass each
    // case its own tag.
    Bytes out = bytes;
    out.push_back(kMarker);
    return fixture(out, tag);
}

// Chooses which reader function read_field calls.
enum class Field { kU2, kU4, kF4, kVx };

// value is the expected result; for kF4 it is the float's bit pattern, so the check is an exact
// integer compare. width is the number of bytes the field should take.
struct FieldCase {
    Field field;
    Bytes bytes;
    uint32_t value;  // the bits of an F4
    uint32_t width;
};

// Fixed fields set *width themselves (2 or 4). For kVx, read_vx reports the width it found. An F4
// comes back as its bits through memcpy, so 0.5 and -1 are compared bit for bit.
uint32_t read_field(LwoReader* reader, Field field, uint32_t* width)
{
    switch (field) {
    case Field::kU2:
        *width = 2;
        return read_u2(reader);
    case Field::kU4:
        *width = 4;
        return read_u4(reader);
    case Field::kF4: {
        *width = 4;
        const float value = read_f4(reader);
        uint32_t bits;
        memcpy(&bits, &value, 4);
        return bits;
    }
    case Field::kVx:
        return read_vx(reader, width);
    }
    // Reached only if field holds a value outside the four enumerators.
    return 0;
}

// A VX whose first byte is below 0xFF is a 2-byte index. A leading 0xFF means the next three bytes
// hold the value, for a width of 4: {0xFF, 0x01, 0x02, 0x03} gives 0x010203. {0xFE, 0xFF} stays
// narrow, because only 0xFF itself switches to the wide form.
const std::vector<FieldCase> kFieldCases = {
    {Field::kU2, {0x12, 0x34}, 0x1234, 2},
    {Field::kU2, {0xFF, 0xFE}, 0xFFFE, 2},
    {Field::kU4, {0x12, 0x34, 0x56, 0x78}, 0x12345678, 4},
    {Field::kU4, {0xFF, 0xFF, 0xFF, 0xF8}, 0xFFFFFFF8, 4},
    {Field::kF4, {0x3F, 0x00, 0x00, 0x00}, 0x3F000000, 4},  // 0.5
    {Field::kF4, {0xBF, 0x80, 0x00, 0x00}, 0xBF800000, 4},  // -1
    {Field::kVx, {0x12, 0x34}, 0x1234, 2},
    {Field::kVx, {0xFE, 0xFF}, 0xFEFF, 2},
    {Field::kVx, {0xFF, 0x01, 0x02, 0x03}, 0x010203, 4},
    {Field::kVx, {0xFF, 0x00, 0x00, 0x05}, 5, 4},
};

}  // namespace

TEST(Reader, FieldsAreBigEndianAndVxHasTwoWidths)
{
    int i = 0;
    for (const FieldCase& test : kFieldCases) {
        OpenReader reader(marked(test.bytes, std::to_string(i++)));
        uint32_t width = 0;
        EXPECT_EQ(read_field(reader.get(), test.field, &width), test.value) << i;
        EXPECT_EQ(width, test.width) << i;
        // The position after the read must equal the width, so the next byte read is the marker
        // and the end has not been met.
        EXPECT_EQ(reader_position(reader.get()), test.width) << i;
        EXPECT_EQ(read_u1(reader.get()), kMarker) << i;
        EXPECT_FALSE(reader->ended) << i;
    }
}

TEST(Reader, FieldsStraddlingTheBufferEndReadWhole)
{
    // Every field type placed so that it starts a few bytes before, at and after the end of the
    // first buffer load, reached both by reading through and by seeking.
    int i = 0;
    for (const FieldCase& test : kFieldCases) {
        // The field starts anywhere from 5 bytes before to 1 byte after the end of the first
        // buffer load, behind filler bytes of 0x11.
        for (uint32_t offset = kReaderBufferSize - 5; offset <= kReaderBufferSize + 1; ++offset) {
            Bytes bytes(offset, 0x11);
            append(bytes, test.bytes);
            const std::string path = marked(bytes, std::to_string(i++));
            for (bool seek : {false, true}) {
                OpenReader reader(path);
                // Reading byte 0 forces the first load. A relative seek or a discard of offset - 1
                // then brings the position to offset, where the field starts.
                read_u1(reader.get());  // the first buffer load
                if (seek)
                    reader_seek(reader.get(), offset - 1);
                else
                    reader_discard(reader.get(), offset - 1);
                uint32_t width = 0;
                EXPECT_EQ(read_field(reader.get(), test.field, &width), test.value) << offset;
                // The field's bytes are read whole across the load boundary, so the position moves
                // by exactly the field width.
                EXPECT_EQ(reader_position(reader.get()), offset + test.width);
                EXPECT_EQ(read_u1(reader.get()), kMarker) << offset;
                EXPECT_FALSE(reader->ended);
            }
        }
    }
}

TEST(Reader, FieldCutShortByTheEndReadsMissingBytesAsZeroAndEnds)
{
    struct Case {
        Field field;
        Bytes bytes;
        uint32_t value;
    };
    // Missing bytes read as zero: a U2 of {0x12} gives 0x1200. A VX of {0xFF, 0x01} takes the wide
    // form with only one of its three bytes present, giving 0x010000. An empty file gives 0.
    const std::vector<Case> cases = {
        {Field::kU2, {}, 0},
        {Field::kU2, {0x12}, 0x1200},
        {Field::kU4, {0x12, 0x34, 0x56}, 0x12345600},
        {Field::kVx, {0x12}, 0x1200},
        {Field::kVx, {0xFF, 0x01}, 0x010000},
    };
    int i = 0;
    for (const Case& test : cases) {
        OpenReader reader(fixture(test.bytes, std::to_string(i++)));
        uint32_t width = 0;
        EXPECT_EQ(read_field(reader.get(), test.field, &width), test.value) << i;
        EXPECT_TRUE(reader->ended) << i;
        // The position stops at the file's size rather than moving on by the full width.
        EXPECT_EQ(reader_position(reader.get()), test.bytes.size());
        // The flag stays set; later reads give 0.
        EXPECT_EQ(read_u4(reader.get()), 0u);
        EXPECT_TRUE(reader->ended);
    }
}

TEST(Reader, StringsArePaddedToAnEvenLengthAndKeep255Characters)
{
    struct Case {
        size_t length;
        uint32_t count;
    };
    // The count covers the characters, the terminating zero and a pad byte to reach an even total.
    // Length 3 gives 3 + 1 = 4. Length 0 gives 1, padded to 2. Length 300 gives 301, padded to
    // 302.
    const std::vector<Case> cases = {
        {0, 2}, {1, 2}, {2, 4}, {3, 4}, {254, 256}, {255, 256}, {256, 258}, {300, 302}};
    for (const Case& test : cases) {
        std::string text;
        for (size_t i = 0; i < test.length; ++i)
            text.push_back(static_cast<char>('a' + i % 26));
        Bytes bytes;
        put_s0(bytes, text);
        OpenReader reader(marked(bytes, std::to_string(test.length)));
        char out[kStringSize];
        EXPECT_EQ(read_s0(reader.get(), out), test.count) << test.length;
        // Only the first 255 characters are kept in out, yet every byte of the string is consumed,
        // so the marker still follows.
        EXPECT_EQ(std::string(out), text.substr(0, 255)) << test.length;
        EXPECT_EQ(read_u1(reader.get()), kMarker) << test.length;
        EXPECT_FALSE(reader->ended);
    }
}

TEST(Reader, StringCutShortEndsWithWhatWasRead)
{
    // Three bytes with no terminating zero: out keeps what was read and the reader ends.
    OpenReader reader(fixture({'a', 'b', 'c'}));
    char out[kStringSize];
    read_s0(reader.get(), out);
    EXPECT_STREQ(out, "abc");
    EXPECT_TRUE(reader->ended);
}

TEST(Reader, SeekPastTheEndEndsOnlyAtTheNextRead)
{
    Bytes bytes(4 * kReaderBufferSize);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    const std::string path = fixture(bytes);
    OpenReader reader(path);
    EXPECT_EQ(reader->file_size, bytes.size());
    uint64_t position = 0;
    // reader_seek is relative. Each step skips bytes, and read_u1 takes one more, hence step + 1.
    // The larger steps cross several buffer loads.
    for (uint32_t step : {0u, 1u, 100u, 70000u, 65535u, 3u, 65536u}) {
        reader_seek(reader.get(), step);
        position += step + 1;
        EXPECT_EQ(read_u1(reader.get()), bytes[position - 1]) << step;
        EXPECT_EQ(reader_position(reader.get()), position);
        EXPECT_EQ(reader_bytes_left(reader.get()), bytes.size() - position);
    }
    // A seek of the whole file size from here lands past the end. The ended flag is set only by
    // the read that follows, which gives 0.
    reader_seek(reader.get(), static_cast<uint32_t>(bytes.size()));
    EXPECT_FALSE(reader->ended);
    EXPECT_EQ(read_u1(reader.get()), 0u);
    EXPECT_TRUE(reader->ended);
}

TEST(Reader, ReturnReadsOnFromAnEarlierPosition)
{
    Bytes bytes(3 * kReaderBufferSize + 100);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    const std::string path = fixture(bytes);
    struct Case {
        // reader_discard cannot go beyond the file, so a target past the end is reached by
        // discarding to the size and then seeking on.
        uint64_t read_to;  // the position reached by reading, or seeking where it is past the end
        uint64_t back_to;
    };
    const uint64_t size = bytes.size();
    const std::vector<Case> cases = {
        {10, 10},  // where it stands
        {1000, 3},  // in the buffer
        {kReaderBufferSize + 10, kReaderBufferSize - 2},  // just before the buffer
        {3 * kReaderBufferSize, 5},  // several loads back
        {size, 17},  // from the end of the file
        {size + 1000, kReaderBufferSize + 1},  // from a seek past the end
    };
    for (const Case& test : cases) {
        for (bool through_end : {false, true}) {
            OpenReader reader(path);
            reader_discard(reader.get(), static_cast<uint32_t>(std::min(test.read_to, size)));
            if (test.read_to > size)
                reader_seek(reader.get(), static_cast<uint32_t>(test.read_to - size));
            // For cases at or past the end, this read meets the end and sets ended. For the others
            // it just moves 4 bytes further.
            if (through_end)
                read_u4(reader.get());  // meets the end where the file has no more
            // reader_return takes an absolute position and clears ended. The bytes from there must
            // match the file through later buffer loads, and one read past the size ends the
            // reader again.
            reader_return(reader.get(), test.back_to);
            EXPECT_FALSE(reader->ended) << test.read_to << " " << test.back_to;
            EXPECT_EQ(reader_position(reader.get()), test.back_to);
            // Byte for byte from there on, through the buffer loads, to the end of the file.
            uint64_t differing = 0;
            for (uint64_t i = test.back_to; i < size; ++i)
                differing += read_u1(reader.get()) != bytes[i];
            EXPECT_EQ(differing, 0u) << test.read_to << " " << test.back_to;
            EXPECT_FALSE(reader->ended);
            read_u1(reader.get());
            EXPECT_TRUE(reader->ended);
        }
    }
}

TEST(FormHeader, TakesLwo2AndLwo3AndRefusesEveryOtherType)
{
    struct Case {
        Bytes bytes;
        int status;
        uint32_t form_size;
        uint32_t consumed;
        const char* type;  // the FORM type read, or "" for none
    };
    Bytes valid;
    put_id(valid, "FORM");
    put_u4(valid, 0x01020304);
    put_id(valid, "LWO2");
    Bytes lwo3 = valid;
    // Offset 11 is the last byte of the type, turning LWO2 into LWO3.
    lwo3[11] = '3';
    Bytes not_form = valid;
    // Offset 3 is the last letter of the FORM tag.
    not_form[3] = 'X';
    // Every other type is refused: the older LWOB, a Modo LXOB, an image, and a case that differs.
    auto typed = [&](const char* type) {
        Bytes bytes = valid;
        // The FORM type occupies bytes 8 to 11.
        memcpy(bytes.data() + 8, type, 4);
        return bytes;
    };
    const std::vector<Case> cases = {
        {valid, kFormValid, 0x01020304, 4, "LWO2"},
        {lwo3, kFormValid, 0x01020304, 4, "LWO3"},
        {typed("LWOB"), kFormNotLwo, 0x01020304, 4, "LWOB"},
        {typed("LXOB"), kFormNotLwo, 0x01020304, 4, "LXOB"},
        {typed("ILBM"), kFormNotLwo, 0x01020304, 4, "ILBM"},
        {typed("lwo3"), kFormNotLwo, 0x01020304, 4, "lwo3"},
        {typed("LWO4"), kFormNotLwo, 0x01020304, 4, "LWO4"},
        {not_form, kFormNotForm, 0, 0, ""},
        {{}, kFormNotForm, 0, 0, ""},
        {{'F', 'O', 'R'}, kFormNotForm, 0, 0, ""},
        {Bytes(valid.begin(), valid.begin() + 6), kFormNotLwo, 0x01020000, 4, ""},
        {Bytes(lwo3.begin(), lwo3.begin() + 11), kFormNotLwo, 0x01020304, 4, "LWO"},
    };
    int i = 0;
    for (const Case& test : cases) {
        OpenReader reader(fixture(test.bytes, std::to_string(i++)));
        // Outputs start at 99, so the checks show that every path writes all three of them, with 0
        // for a file that is not a FORM.
        uint32_t form_size = 99;
        uint32_t consumed = 99;
        uint32_t type = 99;
        EXPECT_EQ(read_form_header(reader.get(), &form_size, &consumed, &type), test.status) << i;
        EXPECT_EQ(form_size, test.form_size) << i;
        EXPECT_EQ(consumed, test.consumed) << i;
        // A type cut short by the end of the file reads its missing bytes as 0.
        char expected[5] = {0, 0, 0, 0, 0};
        memcpy(expected, test.type, strlen(test.type));
        EXPECT_EQ(type, test.status == kFormNotForm ? 0 : four_cc(expected)) << i;
    }
}

TEST(LayerChunk, ReadsTheParentOnlyWhenExactlyTwoBytesRemain)
{
    struct Case {
        std::string name;
        uint16_t number;
        size_t tail;  // bytes after the name
        uint32_t count;
        std::string display;
    };
    // An empty name is shown by its number, as in "Layer 3". The count is the bytes consumed: 16
    // before the name plus the name's padded string. So an empty name gives 18, "Top" gives 20,
    // and a 2-byte tail read as the parent gives 22.
    const std::vector<Case> cases = {
        {"", 3, 0, 18, "Layer 3"},
        {"", 65535, 2, 20, "Layer 65535"},
        {"Top", 1, 0, 20, "Layer Top"},
        {"Top", 1, 2, 22, "Layer Top"},
        {"Top", 1, 1, 20, "Layer Top"},  // a tail of any other length is left unread
        {"Top", 1, 3, 20, "Layer Top"},
        {"Top", 1, 4, 20, "Layer Top"},
    };
    int i = 0;
    for (const Case& test : cases) {
        LayerOptions options;
        options.number = test.number;
        Bytes body = layr_body(test.name, options);
        body.insert(body.end(), test.tail, 0x00);
        OpenReader reader(marked(body, std::to_string(i++)));
        LwoLayer layer{};
        EXPECT_EQ(read_layer_chunk(static_cast<uint32_t>(body.size()), reader.get(), &layer), test.count)
            << i;
        // The position matches the returned count, so a tail that is not 2 bytes long stays unread
        // in the stream.
        EXPECT_EQ(reader_position(reader.get()), test.count) << i;
        EXPECT_STREQ(layer.name, test.display.c_str()) << i;
    }
}

TEST(LayerChunk, LongNameIsCutAndTheStreamStaysInStep)
{
    const std::string name(300, 'n');
    Bytes body = layr_body(name);
    OpenReader reader(marked(body, ""));
    LwoLayer layer{};
    // All of the 300-character name is consumed, but only 255 characters are kept after the "Layer
    // " prefix.
    EXPECT_EQ(read_layer_chunk(static_cast<uint32_t>(body.size()), reader.get(), &layer), body.size());
    EXPECT_EQ(std::string(layer.name), "Layer " + name.substr(0, 255));
    EXPECT_EQ(read_u1(reader.get()), kMarker);
}

TEST(VmapChunk, ReadsEveryEntryThroughAndNamesTheMap)
{
    struct Case {
        const char* type;
        uint16_t dimension;
        std::string name;
        int32_t number;
        size_t entries;
        bool wide;
        int32_t is_weight;
        std::string display;
    };
    // The head is 14 bytes: a 4-byte type, a 2-byte dimension and "Weight" as an 8-byte string.
    // Each of 100 entries takes a 2-byte index and a 4-byte float, giving 614. With 4-byte indices
    // the total is 814. is_weight is 1 only for WGHT, while every map is shown as "WeightMap",
    // with the number standing in for an empty name.
    const std::vector<Case> cases = {
        {"WGHT", 1, "Weight", 0, 100, false, 1, "WeightMap Weight"},  // body 614
        {"WGHT", 1, "Weight", 0, 100, true, 1, "WeightMap Weight"},  // body 814
        {"WGHT", 1, "", 7, 3, false, 1, "WeightMap 7"},
        {"TXUV", 2, "uv", 0, 5, true, 0, "WeightMap uv"},
        {"PICK", 0, "", 2, 9, false, 0, "WeightMap 2"},  // an entry of dimension 0 is its index alone
        {"WGHT", 1, "w", 0, 0, false, 1, "WeightMap w"},
    };
    int i = 0;
    for (const Case& test : cases) {
        std::vector<MapEntry> entries;
        for (size_t k = 0; k < test.entries; ++k)
            entries.push_back(
                {static_cast<uint32_t>(k), std::vector<float>(test.dimension, 0.5f), test.wide});
        const Bytes body = vmap_body(test.type, test.dimension, test.name, entries);
        OpenReader reader(marked(body, std::to_string(i++)));
        char display[kPathSize];
        // Starting at -1 shows that the scan always writes is_weight.
        int32_t is_weight = -1;
        EXPECT_EQ(scan_vmap_chunk(
                      static_cast<uint32_t>(body.size()), reader.get(), display, &is_weight, test.number),
            body.size())
            << i;
        EXPECT_EQ(is_weight, test.is_weight) << i;
        EXPECT_STREQ(display, test.display.c_str()) << i;
        EXPECT_EQ(read_u1(reader.get()), kMarker) << i;
    }
}

TEST(VmapChunk, EntryRunningPastTheBodySizeIsReadWhole)
{
    // Body size 14 + 3: the only entry starts inside the body and is read through its 6 bytes.
    const Bytes body = vmap_body("WGHT", 1, "Weight", {{1, {0.5f}}});
    ASSERT_EQ(body.size(), 20u);
    OpenReader reader(marked(body, ""));
    char display[kPathSize];
    int32_t is_weight = 0;
    // With a size of 17, the single entry starts at byte 14, inside the body, and all 6 of its
    // bytes are read, ending at 20.
    EXPECT_EQ(scan_vmap_chunk(17, reader.get(), display, &is_weight, 0), 20u);
    EXPECT_EQ(read_u1(reader.get()), kMarker);
}

TEST(VmapChunk, BodySmallerThanItsHeadReadsTheHeadAndNoEntry)
{
    const Bytes body = vmap_body("WGHT", 1, "Weight", {{1, {0.5f}}});
    OpenReader reader(fixture(body));
    char display[kPathSize];
    int32_t is_weight = 0;
    // A size of 4 is smaller than the head, yet the whole 14-byte head is still read, and no entry
    // after it.
    EXPECT_EQ(scan_vmap_chunk(4, reader.get(), display, &is_weight, 0), 14u);
    EXPECT_EQ(reader_position(reader.get()), 14u);
}
