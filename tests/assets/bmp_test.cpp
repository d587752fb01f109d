#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bmp.h"
#include "draw.h"
#include "pictures.h"

namespace quen::tools {
namespace {

uint32_t read_u32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

TEST(Bmp, ThreeByTwoImageMatchesHandWrittenFile) {
    Image image(3, 2);
    uint8_t value = 1;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x, value += 3) image.set(x, y, {value, uint8_t(value + 1), uint8_t(value + 2)});

    const std::vector<uint8_t> expected = {
        'B', 'M',
        0x4E, 0x00, 0x00, 0x00,  // file size 78 = 54 + 2 rows of 12
        0x00, 0x00, 0x00, 0x00,  // reserved
        0x36, 0x00, 0x00, 0x00,  // pixels start at 54
        0x28, 0x00, 0x00, 0x00,  // info header size 40
        0x03, 0x00, 0x00, 0x00,  // width 3
        0x02, 0x00, 0x00, 0x00,  // height 2, positive: bottom row first
        0x01, 0x00,              // one plane
        0x18, 0x00,              // 24 bits per pixel
        0x00, 0x00, 0x00, 0x00,  // no compression
        0x18, 0x00, 0x00, 0x00,  // 24 bytes of pixels
        0x13, 0x0B, 0x00, 0x00,  // 2835 pixels per metre across
        0x13, 0x0B, 0x00, 0x00,  // and down
        0x00, 0x00, 0x00, 0x00,  // no palette
        0x00, 0x00, 0x00, 0x00,  // all colours important
        // bottom row (10,11,12) (13,14,15) (16,17,18) as blue, green, red, then 3 bytes of padding
        0x0C, 0x0B, 0x0A, 0x0F, 0x0E, 0x0D, 0x12, 0x11, 0x10, 0x00, 0x00, 0x00,
        // top row (1,2,3) (4,5,6) (7,8,9)
        0x03, 0x02, 0x01, 0x06, 0x05, 0x04, 0x09, 0x08, 0x07, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(encode_bmp(image), expected);
}

TEST(Bmp, RowsArePaddedToFourBytes) {
    struct Case {
        int width;
        uint32_t stride;
    };
    const Case cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {32, 96}, {210, 632}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(bmp_row_stride(c.width), c.stride);
        EXPECT_EQ(encode_bmp(Image(c.width, 1)).size(), 54u + c.stride);
    }
}

TEST(Bmp, RejectsEmptyImages) {
    EXPECT_THROW(Image(0, 5), std::invalid_argument);
    EXPECT_THROW(Image(5, 0), std::invalid_argument);
    EXPECT_THROW(Image(-1, 5), std::invalid_argument);
}

TEST(Pictures, HaveTheSizesThePlayerNeeds) {
    struct Case {
        const char* name;
        Image image;
        uint32_t side;
    };
    const Case cases[] = {{"icon", draw_icon(), 32}, {"window picture", draw_player_picture(), 210}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file = encode_bmp(c.image);
        EXPECT_EQ(read_u32(file, 18), c.side);
        EXPECT_EQ(read_u32(file, 22), c.side);
        EXPECT_EQ(file.size(), 54 + bmp_row_stride(int(c.side)) * c.side);
        EXPECT_EQ(read_u32(file, 2), file.size());
    }
}

TEST(PixelFont, DrawsLetterLAtScaleTwo) {
    Image image(12, 16);
    const Rgb lit{255, 255, 255};
    draw_text(image, 1, 1, "L", 2, lit);
    // L is the left column and the bottom row of the 5 x 7 cell; at scale 2
    // that is x 1..2 for y 1..14, and y 13..14 for x 1..10.
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool left_column = x >= 1 && x <= 2 && y >= 1 && y <= 14;
            const bool bottom_row = y >= 13 && y <= 14 && x >= 1 && x <= 10;
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(image.at(x, y) == lit, left_column || bottom_row);
        }
    }
}

TEST(PixelFont, MeasuresAndRejectsText) {
    EXPECT_EQ(text_width("", 2), 0);
    EXPECT_EQ(text_width("L", 1), 5);
    EXPECT_EQ(text_width("OU CLIQUEZ", 2), (10 * 6 - 1) * 2);
    Image image(40, 10);
    EXPECT_THROW(draw_text(image, 0, 0, "a", 1, {}), std::invalid_argument);
    EXPECT_THROW(draw_text(image, 0, 0, "OK?", 1, {}), std::invalid_argument);
}

TEST(Drawing, ShapesStayInsideTheImageAndBlendTheirEdges) {
    Image image(10, 10);
    const Rgb white{255, 255, 255};
    // Overhangs the top-left corner; pixels outside are silently dropped.
    fill_circle(image, {0, 0}, 4, white);
    EXPECT_EQ(image.at(0, 0), white);
    EXPECT_EQ(image.at(9, 9), Rgb{});
    // A pixel the circle's edge cuts is neither black nor white.
    const Rgb edge = image.at(3, 2);
    EXPECT_GT(edge.r, 0);
    EXPECT_LT(edge.r, 255);
}

}  // namespace
}  // namespace quen::tools
