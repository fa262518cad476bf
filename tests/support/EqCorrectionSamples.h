// Made-up headphone corrections in AutoEQ's three formats and Equalizer APO's lines (no
// real headphone's measurements): plausible curves for the fit's tests and benchmark.
#pragma once

#include <string_view>

namespace orv::testing {

struct TCorrectionSample {
    std::string_view name;
    std::string_view text;
};

// clang-format off
inline constexpr TCorrectionSample kCorrectionSamples[] = {
    {"ParametricEQ over-ear closed", R"(Preamp: -6.4 dB
Filter 1: ON LSC Fc 105 Hz Gain 6.2 dB Q 0.70
Filter 2: ON PK Fc 182 Hz Gain -2.1 dB Q 0.62
Filter 3: ON PK Fc 1450 Hz Gain 2.4 dB Q 1.10
Filter 4: ON PK Fc 3120 Hz Gain -4.3 dB Q 2.35
Filter 5: ON PK Fc 5640 Hz Gain 3.6 dB Q 3.10
Filter 6: ON PK Fc 7930 Hz Gain -5.2 dB Q 4.20
Filter 7: ON PK Fc 42 Hz Gain 1.1 dB Q 1.45
Filter 8: ON PK Fc 618 Hz Gain -0.8 dB Q 1.90
Filter 9: ON PK Fc 11240 Hz Gain 2.2 dB Q 1.60
Filter 10: ON HSC Fc 10000 Hz Gain -1.8 dB Q 0.70
)"},
    {"ParametricEQ in-ear bright", R"(Preamp: -3.1 dB
Filter 1: ON LSC Fc 105 Hz Gain -4.6 dB Q 0.70
Filter 2: ON PK Fc 2410 Hz Gain 2.9 dB Q 0.85
Filter 3: ON PK Fc 6280 Hz Gain -6.1 dB Q 3.80
Filter 4: ON PK Fc 860 Hz Gain -1.7 dB Q 0.95
Filter 5: ON PK Fc 3900 Hz Gain 1.9 dB Q 2.60
Filter 6: ON PK Fc 24 Hz Gain -1.2 dB Q 0.90
Filter 7: ON PK Fc 9120 Hz Gain 2.4 dB Q 2.10
Filter 8: ON PK Fc 14800 Hz Gain -3.3 dB Q 1.30
Filter 9: ON PK Fc 330 Hz Gain 0.9 dB Q 1.70
Filter 10: ON HSC Fc 10000 Hz Gain 1.4 dB Q 0.70
)"},
    {"Equalizer APO open-back", R"(# Open-back, recessed upper mids: written by hand for Equalizer APO
Preamp: -4,5 dB
Filter: ON LS Fc 80 Hz Gain 4.0 dB
Filter: ON PK Fc 400 Hz Gain -2.0 dB Q 0.9
Filter: OFF PK Fc 1000 Hz Gain 9 dB Q 1
Filter: ON PK Fc 2800 Hz Gain 3.5 dB Q 1.41
Filter: ON HSC 6 dB Fc 7000 Hz Gain 2.0 dB
Filter: ON HS 12dB Fc 12000 Hz Gain -3.0 dB
)"},
    {"FixedBandEQ over-ear closed", R"(Preamp: -6.9 dB
Filter 1: ON PK Fc 31 Hz Gain 4.8 dB Q 1.41
Filter 2: ON PK Fc 62 Hz Gain 5.1 dB Q 1.41
Filter 3: ON PK Fc 125 Hz Gain 1.2 dB Q 1.41
Filter 4: ON PK Fc 250 Hz Gain -2.6 dB Q 1.41
Filter 5: ON PK Fc 500 Hz Gain 0.3 dB Q 1.41
Filter 6: ON PK Fc 1000 Hz Gain -0.9 dB Q 1.41
Filter 7: ON PK Fc 2000 Hz Gain 2.4 dB Q 1.41
Filter 8: ON PK Fc 4000 Hz Gain -3.8 dB Q 1.41
Filter 9: ON PK Fc 8000 Hz Gain 4.4 dB Q 1.41
Filter 10: ON PK Fc 16000 Hz Gain -1.7 dB Q 1.41
)"},
    {"FixedBandEQ in-ear bright", R"(Preamp: -2.7 dB
Filter 1: ON PK Fc 31 Hz Gain 2.1 dB Q 1.41
Filter 2: ON PK Fc 62 Hz Gain 1.6 dB Q 1.41
Filter 3: ON PK Fc 125 Hz Gain 0.4 dB Q 1.41
Filter 4: ON PK Fc 250 Hz Gain -0.2 dB Q 1.41
Filter 5: ON PK Fc 500 Hz Gain -0.5 dB Q 1.41
Filter 6: ON PK Fc 1000 Hz Gain -0.1 dB Q 1.41
Filter 7: ON PK Fc 2000 Hz Gain -2.8 dB Q 1.41
Filter 8: ON PK Fc 4000 Hz Gain -4.9 dB Q 1.41
Filter 9: ON PK Fc 8000 Hz Gain 2.6 dB Q 1.41
Filter 10: ON PK Fc 16000 Hz Gain -0.6 dB Q 1.41
)"},
    {"FixedBandEQ earbud thin", R"(Preamp: -8.3 dB
Filter 1: ON PK Fc 31 Hz Gain 7.9 dB Q 1.41
Filter 2: ON PK Fc 62 Hz Gain 8.4 dB Q 1.41
Filter 3: ON PK Fc 125 Hz Gain 5.6 dB Q 1.41
Filter 4: ON PK Fc 250 Hz Gain 1.1 dB Q 1.41
Filter 5: ON PK Fc 500 Hz Gain -0.7 dB Q 1.41
Filter 6: ON PK Fc 1000 Hz Gain 0.9 dB Q 1.41
Filter 7: ON PK Fc 2000 Hz Gain -1.2 dB Q 1.41
Filter 8: ON PK Fc 4000 Hz Gain -3.1 dB Q 1.41
Filter 9: ON PK Fc 8000 Hz Gain 1.8 dB Q 1.41
Filter 10: ON PK Fc 16000 Hz Gain 6.2 dB Q 1.41
)"},
    {"GraphicEQ over-ear closed",
     "GraphicEQ: 20 -0.2; 21 -0.4; 22 -0.5; 24 -0.6; 25 -0.6; 26 -0.6; 28 -0.5; 29 -0.4; 31 -0.3; 33 -0.1; 35 -0.0; 37 0.0; "
     "39 -0.0; 41 -0.1; 43 -0.3; 46 -0.5; 49 -0.8; 51 -1.0; 54 -1.1; 57 -1.3; 61 -1.4; 64 -1.4; 68 -1.4; 72 -1.4; "
     "76 -1.4; 80 -1.5; 85 -1.6; 89 -1.8; 94 -2.0; 100 -2.4; 106 -2.9; 112 -3.3; 118 -3.7; 125 -4.2; 132 -4.6; 139 -4.9; "
     "147 -5.2; 156 -5.5; 164 -5.7; 174 -5.9; 184 -6.1; 194 -6.3; 205 -6.6; 217 -6.9; 229 -7.1; 243 -7.5; 256 -7.7; 271 -7.9; "
     "286 -8.0; 303 -8.1; 320 -8.0; 338 -7.8; 358 -7.5; 378 -7.2; 399 -6.9; 422 -6.5; 446 -6.2; 472 -6.0; 499 -5.8; 527 -5.8; "
     "557 -5.8; 589 -5.8; 622 -5.9; 658 -6.0; 696 -6.1; 735 -6.1; 777 -6.0; 821 -5.9; 868 -5.7; 918 -5.5; 970 -5.2; 1025 -5.0; "
     "1084 -4.8; 1146 -4.6; 1211 -4.5; 1280 -4.4; 1353 -4.3; 1430 -4.3; 1512 -4.2; 1598 -4.2; 1689 -4.2; 1785 -4.1; 1887 -4.0; 1995 -4.0; "
     "2108 -4.0; 2229 -4.1; 2356 -4.3; 2490 -4.7; 2632 -5.4; 2782 -6.2; 2941 -7.0; 3108 -7.8; 3286 -8.3; 3473 -8.5; 3671 -8.3; 3880 -7.9; "
     "4101 -7.5; 4335 -7.0; 4583 -6.8; 4844 -7.0; 5120 -7.7; 5412 -8.9; 5721 -10.3; 6047 -11.2; 6391 -11.0; 6756 -9.8; 7141 -8.1; 7548 -6.5; "
     "7979 -5.4; 8434 -4.8; 8914 -4.4; 9423 -4.2; 9960 -4.1; 10528 -4.1; 11128 -4.2; 11763 -4.4; 12433 -4.7; 13142 -5.1; 13892 -5.5; 14684 -6.0; "
     "15521 -6.5; 16406 -7.1; 17341 -7.5; 18330 -8.0; 19375 -8.4\n"},
    {"GraphicEQ in-ear bright",
     "GraphicEQ: 20 -0.1; 21 -0.0; 22 0.0; 24 -0.2; 25 -0.3; 26 -0.5; 28 -0.9; 29 -1.1; 31 -1.3; 33 -1.4; 35 -1.4; 37 -1.4; "
     "39 -1.5; 41 -1.6; 43 -1.8; 46 -2.1; 49 -2.6; 51 -2.9; 54 -3.2; 57 -3.4; 61 -3.6; 64 -3.7; 68 -3.7; 72 -3.8; "
     "76 -4.0; 80 -4.2; 85 -4.6; 89 -4.9; 94 -5.2; 100 -5.5; 106 -5.7; 112 -5.7; 118 -5.7; 125 -5.7; 132 -5.7; 139 -5.8; "
     "147 -6.0; 156 -6.3; 164 -6.5; 174 -6.7; 184 -6.9; 194 -6.9; 205 -6.9; 217 -6.8; 229 -6.7; 243 -6.6; 256 -6.7; 271 -6.8; "
     "286 -7.0; 303 -7.3; 320 -7.4; 338 -7.5; 358 -7.5; 378 -7.5; 399 -7.4; 422 -7.3; 446 -7.3; 472 -7.4; 499 -7.6; 527 -7.8; "
     "557 -8.0; 589 -8.2; 622 -8.3; 658 -8.3; 696 -8.2; 735 -8.1; 777 -8.0; 821 -8.0; 868 -8.1; 918 -8.2; 970 -8.4; 1025 -8.5; "
     "1084 -8.6; 1146 -8.5; 1211 -8.4; 1280 -8.2; 1353 -8.0; 1430 -7.9; 1512 -7.9; 1598 -8.1; 1689 -8.4; 1785 -8.7; 1887 -9.2; 1995 -9.6; "
     "2108 -10.0; 2229 -10.4; 2356 -10.7; 2490 -10.9; 2632 -11.2; 2782 -11.5; 2941 -11.7; 3108 -11.8; 3286 -11.8; 3473 -11.6; 3671 -11.2; 3880 -10.7; "
     "4101 -10.1; 4335 -9.6; 4583 -9.4; 4844 -9.5; 5120 -9.8; 5412 -9.7; 5721 -9.1; 6047 -8.3; 6391 -7.5; 6756 -6.8; 7141 -6.0; 7548 -5.3; "
     "7979 -4.8; 8434 -4.6; 8914 -4.9; 9423 -5.5; 9960 -6.2; 10528 -6.8; 11128 -7.3; 11763 -7.5; 12433 -7.6; 13142 -7.5; 13892 -7.4; 14684 -7.2; "
     "15521 -7.1; 16406 -7.0; 17341 -7.1; 18330 -7.3; 19375 -7.4\n"},
    {"GraphicEQ earbud thin",
     "GraphicEQ: 20 -0.5; 21 -0.5; 22 -0.5; 24 -0.5; 25 -0.4; 26 -0.4; 28 -0.3; 29 -0.2; 31 -0.1; 33 -0.0; 35 0.0; 37 -0.0; "
     "39 -0.1; 41 -0.2; 43 -0.3; 46 -0.6; 49 -0.9; 51 -1.0; 54 -1.3; 57 -1.6; 61 -1.9; 64 -2.0; 68 -2.2; 72 -2.4; "
     "76 -2.5; 80 -2.6; 85 -2.6; 89 -2.7; 94 -2.7; 100 -2.8; 106 -2.9; 112 -3.0; 118 -3.2; 125 -3.4; 132 -3.7; 139 -4.0; "
     "147 -4.3; 156 -4.7; 164 -5.1; 174 -5.5; 184 -5.8; 194 -6.2; 205 -6.5; 217 -6.7; 229 -6.9; 243 -7.1; 256 -7.2; 271 -7.2; "
     "286 -7.3; 303 -7.3; 320 -7.3; 338 -7.3; 358 -7.3; 378 -7.3; 399 -7.4; 422 -7.5; 446 -7.6; 472 -7.8; 499 -7.9; 527 -8.1; "
     "557 -8.2; 589 -8.4; 622 -8.5; 658 -8.5; 696 -8.6; 735 -8.5; 777 -8.5; 821 -8.4; 868 -8.2; 918 -8.1; 970 -7.9; 1025 -7.7; "
     "1084 -7.6; 1146 -7.5; 1211 -7.4; 1280 -7.4; 1353 -7.5; 1430 -7.6; 1512 -7.7; 1598 -7.9; 1689 -8.1; 1785 -8.4; 1887 -8.6; 1995 -8.8; "
     "2108 -9.0; 2229 -9.2; 2356 -9.4; 2490 -9.6; 2632 -9.7; 2782 -9.9; 2941 -10.2; 3108 -10.4; 3286 -10.7; 3473 -11.0; 3671 -11.3; 3880 -11.4; "
     "4101 -11.5; 4335 -11.5; 4583 -11.3; 4844 -11.1; 5120 -10.8; 5412 -10.4; 5721 -10.1; 6047 -9.8; 6391 -9.5; 6756 -9.3; 7141 -9.0; 7548 -8.8; "
     "7979 -8.6; 8434 -8.3; 8914 -8.0; 9423 -7.7; 9960 -7.4; 10528 -7.1; 11128 -6.7; 11763 -6.4; 12433 -6.1; 13142 -5.9; 13892 -5.7; 14684 -5.6; "
     "15521 -5.4; 16406 -5.4; 17341 -5.4; 18330 -5.3; 19375 -5.3\n"},
};
// clang-format on

}  // namespace orv::testing
