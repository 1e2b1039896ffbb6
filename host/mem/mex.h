// In-memory host: the MEX and mx interface that the modules call, implemented
// by this project so that the modules run without MATLAB or Octave (tests,
// the Python package, the command line).
//
// Module sources include "mex.h" and compile unchanged against this header or
// against the real host's mex.h. The in-memory build renames each module's
// entry point (a one-line wrapper defines mexFunction as
// <module>_mexFunction) so that several modules can live in one process.
//
// Semantics follow the real hosts where the modules rely on them:
// - arrays are column-major; numeric data of the class's element type, the
//   imaginary part (if any) in a separate block;
// - mexErrMsgTxt / mexErrMsgIdAndTxt end the call and do not return (here:
//   a C++ exception of the host's own type that the call harness catches;
//   outside a call they throw std::runtime_error);
// - mexPrintf writes to the calling thread's call console (outside a call:
//   standard output);
// - mexWarnMsgIdAndTxt adds (identifier, message) to the call's warnings,
//   which the harness returns with the call's result (outside a call it
//   writes "Warning: ..." to standard error);
// - memory from mxMalloc/mxCalloc/mxArrayToString and arrays created during a
//   call and not returned are released when the call ends;
// - a structure owns its field values (mxSetFieldByNumber hands the value
//   over and destroys the field's previous value; mxDestroyArray on a
//   structure destroys its fields);
// - dimensions: at least 2, trailing singletons beyond the second dropped, a
//   size that is negative as a signed value counts as 0;
// - misuse (null arrays, indices outside a structure, ...) ends the call with
//   an error "memhost:badUse" instead of corrupting memory; outside a call it
//   throws std::invalid_argument.
#ifndef SOMRI_HOST_MEM_MEX_H
#define SOMRI_HOST_MEM_MEX_H

#include <cstddef>
#include <cstdint>

// Tells a module that it is built against this host (it then polls
// memhostInterruptPending for interrupts instead of looking up the real
// host's flags).
#define SOMRI_IN_MEMORY_HOST 1

typedef std::size_t mwSize;
typedef std::size_t mwIndex;
typedef std::ptrdiff_t mwSignedIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS = 1,
  mxSTRUCT_CLASS = 2,
  mxLOGICAL_CLASS = 3,
  mxCHAR_CLASS = 4,
  mxVOID_CLASS = 5,
  mxDOUBLE_CLASS = 6,
  mxSINGLE_CLASS = 7,
  mxINT8_CLASS = 8,
  mxUINT8_CLASS = 9,
  mxINT16_CLASS = 10,
  mxUINT16_CLASS = 11,
  mxINT32_CLASS = 12,
  mxUINT32_CLASS = 13,
  mxINT64_CLASS = 14,
  mxUINT64_CLASS = 15,
  mxFUNCTION_CLASS = 16
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef bool mxLogical;
typedef char16_t mxChar;

struct mxArray_tag;
typedef struct mxArray_tag mxArray;

extern "C" {

// The entry point every module defines (renamed per module in this build).
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Queries.
bool mxIsComplex(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
std::size_t mxGetElementSize(const mxArray* a);
mxClassID mxGetClassID(const mxArray* a);
const char* mxGetClassName(const mxArray* a);
bool mxIsEmpty(const mxArray* a);
bool mxIsStruct(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);
bool mxIsSingle(const mxArray* a);
bool mxIsInt16(const mxArray* a);

// Data access. mxGetPr and mxGetData give the address of the real data
// whatever the class; mxGetImagData that of the imaginary part
// (null for a real array).
double* mxGetPr(const mxArray* a);
void* mxGetData(const mxArray* a);
void* mxGetImagData(const mxArray* a);
double mxGetScalar(const mxArray* a);
char* mxArrayToString(const mxArray* a);
mxChar* mxGetChars(const mxArray* a);        // null unless char

// Structures.
int mxGetNumberOfFields(const mxArray* a);
const char* mxGetFieldNameByNumber(const mxArray* a, int f);
int mxGetFieldNumber(const mxArray* a, const char* name);
mxArray* mxGetField(const mxArray* a, mwIndex i, const char* name);
mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex i, int f);
void mxSetFieldByNumber(mxArray* a, mwIndex i, int f, mxArray* v);
void mxSetField(mxArray* a, mwIndex i, const char* name, mxArray* v);

// Creation and release.
mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity c);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity c);
mxArray* mxCreateDoubleScalar(double v);
mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n);
mxArray* mxCreateLogicalScalar(bool v);
mxArray* mxCreateCharArray(mwSize ndim, const mwSize* dims);
mxArray* mxCreateString(const char* text);
mxArray* mxCreateStructArray(mwSize ndim, const mwSize* dims, int nfields, const char** names);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names);
mxArray* mxDuplicateArray(const mxArray* a);
void mxDestroyArray(mxArray* a);

void* mxMalloc(std::size_t n);
void* mxCalloc(std::size_t n, std::size_t size);
void mxFree(void* p);

// Console and errors.
int mexPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void mexErrMsgTxt(const char* text);
[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// A warning: collected with the call's result (somri::host::CallResult::
// warnings, identifier and message), never printed as console text.
void mexWarnMsgIdAndTxt(const char* id, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Of the in-memory host only: whether the caller of the current call has
// asked it to stop (the interrupt flag given to somri::host::call). False
// outside a call, on another thread than the call's, and for a call without
// a flag. A module polls it through entry::interruptPoll().
bool memhostInterruptPending(void);

}  // extern "C"

#endif
