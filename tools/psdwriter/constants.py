"""Numbers the sections use: colour modes, compressions, channel ids,
resource ids and the IPTC datasets the reader names."""

BITMAP, GRAYSCALE, INDEXED, RGB, CMYK = 0, 1, 2, 3, 4
MULTICHANNEL, DUOTONE, LAB = 7, 8, 9

RAW, RLE, ZIP, ZIP_PREDICTION = 0, 1, 2, 3

# Channel ids besides the colour channels 0, 1, 2 ...
TRANSPARENCY, USER_MASK, REAL_USER_MASK = -1, -2, -3

RESOLUTION_INFO = 1005
ALPHA_NAMES = 1006
IPTC_NAA = 1028
THUMBNAIL = 1036
UNICODE_ALPHA_NAMES = 1045

IPTC_NAMES = {
    5: "ObjectName",
    10: "CopyrightFlag",
    15: "Category",
    20: "SuplementalCategories",
    25: "Keywords",
    40: "SpecialInstructions",
    55: "DateCreated",
    80: "Byline",
    85: "BylineTitle",
    90: "City",
    95: "ProvinceState",
    101: "CountryName",
    103: "OriginalTransmissionReference",
    105: "Headline",
    110: "Credit",
    115: "Source",
    116: "CopyrightNotice",
    120: "Caption",
    122: "CaptionWriter",
}
