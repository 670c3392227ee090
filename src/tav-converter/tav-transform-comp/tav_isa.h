// The inline functions that the baseline files and the AVX2 builds of the block pipelines share
// (tav_an_pixel.h, tav_cl_core.h) sit in an inline namespace named after the instruction set the
// including file is compiled for.  The AVX2 files are compiled for AVX2 as a whole, and so is
// every copy of a shared inline function they emit: were those copies the same entity as the
// baseline files' ones, the linker could keep the AVX2 copy for every caller, and a processor
// without AVX2 would fault in code the dispatch never chose.  A type that passes between the
// two builds (an argument of their entry points) stays outside these namespaces.
#ifndef TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_ISA_H
#define TAV_CONVERTER_TAV_TRANSFORM_COMP_TAV_ISA_H

#if defined(__AVX2__)
#define TAV_ISA_INLINE_BEGIN inline namespace isa_avx2 {
#else
#define TAV_ISA_INLINE_BEGIN inline namespace isa_base {
#endif
#define TAV_ISA_INLINE_END }

#endif
