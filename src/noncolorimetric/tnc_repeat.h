// Repetition macros for initialising exported C arrays from a constexpr function of the
// flat index: TNC_REPn(F, i) expands to F(i), F(i + 1), ..., F(i + n - 1).
#ifndef NONCOLORIMETRIC_TNC_REPEAT_H
#define NONCOLORIMETRIC_TNC_REPEAT_H

#define TNC_REP1(F, i) F(i)
#define TNC_REP2(F, i) TNC_REP1(F, i), TNC_REP1(F, (i) + 1)
#define TNC_REP4(F, i) TNC_REP2(F, i), TNC_REP2(F, (i) + 2)
#define TNC_REP8(F, i) TNC_REP4(F, i), TNC_REP4(F, (i) + 4)
#define TNC_REP16(F, i) TNC_REP8(F, i), TNC_REP8(F, (i) + 8)
#define TNC_REP32(F, i) TNC_REP16(F, i), TNC_REP16(F, (i) + 16)
#define TNC_REP64(F, i) TNC_REP32(F, i), TNC_REP32(F, (i) + 32)
#define TNC_REP128(F, i) TNC_REP64(F, i), TNC_REP64(F, (i) + 64)
#define TNC_REP256(F, i) TNC_REP128(F, i), TNC_REP128(F, (i) + 128)
#define TNC_REP512(F, i) TNC_REP256(F, i), TNC_REP256(F, (i) + 256)
#define TNC_REP1024(F, i) TNC_REP512(F, i), TNC_REP512(F, (i) + 512)
#define TNC_REP2048(F, i) TNC_REP1024(F, i), TNC_REP1024(F, (i) + 1024)
#define TNC_REP4096(F, i) TNC_REP2048(F, i), TNC_REP2048(F, (i) + 2048)
#define TNC_REP8192(F, i) TNC_REP4096(F, i), TNC_REP4096(F, (i) + 4096)

// Rows of an array of several dimensions, each braced: TNC_ROWSn(R, r) expands to R(r), ...,
// R(r + n - 1) for a row macro R that fills row r with TNC_REPn (a family of its own, since a
// macro is not expanded again inside its own expansion).
#define TNC_ROWS1(R, r) R(r)
#define TNC_ROWS2(R, r) TNC_ROWS1(R, r), TNC_ROWS1(R, (r) + 1)
#define TNC_ROWS4(R, r) TNC_ROWS2(R, r), TNC_ROWS2(R, (r) + 2)
#define TNC_ROWS8(R, r) TNC_ROWS4(R, r), TNC_ROWS4(R, (r) + 4)
#define TNC_ROWS16(R, r) TNC_ROWS8(R, r), TNC_ROWS8(R, (r) + 8)

#endif
