// The Fortran entry points of the reference LAPACK and BLAS that the window
// fit calls.  gfortran passes the length of a character argument as a hidden
// trailing size_t.
#pragma once

#include <cstddef>

extern "C" {
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, std::size_t uplo_len);
void dpptri_(const char* uplo, const int* n, double* ap, int* info, std::size_t uplo_len);
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy, std::size_t uplo_len);
}
