// Which processor-specific forms of the picture layer each level installs.
// The codec's kernel set-up calls these in its cascade (MMX, then MMXEXT or
// SSE, then SSE2; the last level present wins).
#include "picture/dispatch.h"
#include "picture/scaler_kernels.h"
#include "picture/x86/picture_forms.h"

void InstallMmxPictureKernels() {
  InstallKernel<kSlotFillBytes>(&FillBytesMmx);
  InstallConversion<kSlotYUV420ToRGB24>(&MMX_YUV420ToRGB24);
  InstallConversion<kSlotYUV420ToXRGB>(&MMX_YUV420ToXRGB);
  InstallConversion<kSlotDib24ToYUV420>(&MMX_BGR24ToYUV420);
  InstallConversion<kSlotXRGBToYUV420>(&MMX_XRGBToYUV420);
  InstallConversion<kSlotDib32ToYUV420>(&MMX_BGRXToYUV420);
  InstallConversion<kSlotUYVYToYUV420>(&MMX_UYVYToYUV420);
  InstallConversion<kSlotYUY2ToYUV420>(&MMX_YUY2ToYUV420);
  InstallConversion<kSlotUYVYRowToPlanar>(&MMX_UYVYRowToPlanar);
}

void InstallMmxExtPictureKernels() {
  InstallKernel<kSlotCopyBytes>(&CopyBytesMmxExt);
  InstallConversion<kSlotYUV420ToYUY2>(&MMXEXT_YUV420ToYUY2);
  InstallConversion<kSlotYUV420ToUYVY>(&MMXEXT_YUV420ToUYVY);
  InstallConversion<kSlotYUV420ToDib24>(&MMXEXT_YUV420ToDib24);
  InstallConversion<kSlotRGB24ToYUV420>(&MMXEXT_RGB24ToYUV420);
  InstallConversion<kSlotDib24ToYUV420>(&MMXEXT_BGR24ToYUV420);
  InstallConversion<kSlotXRGBToYUV420>(&MMXEXT_XRGBToYUV420);
  InstallConversion<kSlotUYVYRowToPlanar>(&MMXEXT_UYVYRowToPlanar);
}

// The SSE2 forms of slots 1 and 33, and SSE2 twins of what the earlier
// levels installed or of the plain kernels (the same results, faster): the
// three-plane copy (0), the packing slots 2, 3 and 4, the RGB slots 5, 6, 7, 9, 10, 11, 12, 13, 15, 16
// and 17, RGB565 (43), the packed-to-planar slots 22, 23, 26, 27 and 30, v210
// (36, 37) and the byte swap (44).
void InstallSse2PictureKernels() {
  InstallKernel<kSlotCopyBytes>(&CopyBytesSse2);
  InstallConversion<kSlotYUV420ToYUY2>(&SSE2_YUV420ToYUY2);
  InstallConversion<kSlotYUV420ToYUY2Interp>(&SSE2_YUV420ToYUY2Interp);

  InstallConversion<kSlotCopyYUV420ToSurface>(&SSE2_CopyYUV420ToSurface);
  InstallConversion<kSlotYUV422ToYUY2>(&SSE2_YUV422ToYUY2);
  InstallConversion<kSlotYUV422ToUYVY>(&SSE2_YUV422ToUYVY);
  InstallConversion<kSlotYUV420ToUYVY>(&SSE2_YUV420ToUYVY);
  InstallConversion<kSlotYUV420ToRGB24>(&SSE2_YUV420ToRGB24);
  InstallConversion<kSlotYUV420ToDib24>(&SSE2_YUV420ToDib24);
  InstallConversion<kSlotYUV422ToDib24>(&SSE2_YUV422ToDib24Exact);
  InstallConversion<kSlotYUV420ToXRGB>(&SSE2_YUV420ToXRGB);
  InstallConversion<kSlotYUV422ToXRGB>(&SSE2_YUV422ToXRGBExact);
  InstallConversion<kSlotRGB24ToYUV420>(&SSE2_RGB24ToYUV420);
  InstallConversion<kSlotDib24ToYUV420>(&SSE2_BGR24ToYUV420);
  InstallConversion<kSlotDib24ToYUV422>(&SSE2_BGR24ToYUV422);
  InstallConversion<kSlotXRGBToYUV420>(&SSE2_XRGBToYUV420);
  InstallConversion<kSlotXRGBToYUV422>(&SSE2_XRGBToYUV422);
  InstallConversion<kSlotDib32ToYUV420>(&SSE2_BGRXToYUV420);
  InstallConversion<kSlotRGB565DibToYUV420>(&SSE2_RGB565DibToYUV420);
  InstallConversion<kSlotUYVYToYUV420>(&SSE2_UYVYToYUV420SecondRow);
  InstallConversion<kSlotYUY2ToYUV420>(&SSE2_YUY2ToYUV420);
  InstallConversion<kSlotUYVYToYUV422>(&SSE2_UYVYToYUV422);
  InstallConversion<kSlotYUY2ToYUV422>(&SSE2_YUY2ToYUV422);
  InstallConversion<kSlotUYVYRowToPlanar>(&SSE2_UYVYRowToPlanar);
  InstallConversion<kSlotYUV420ToV210>(&SSE2_YUV420ToV210);
  InstallConversion<kSlotYUV422ToV210>(&SSE2_YUV422ToV210);
  InstallConversion<kSlotSwapYUY2UYVY>(&SSE2_SwapYUY2UYVY);
}

// The AVX2 level: the scalers' wide forms (AVX2 twins of the SSE2 row
// kernels and horizontal engine) and AVX2 twins of the SSE2 forms of the
// RGB-to-YUV slots 11, 12, 13, 15, 16, 17, 43 and of the YUV-to-RGB slots
// 5, 6, 7, 9 and 10.
void InstallAvx2PictureKernels() {
  InstallWideScalerForms(kAvx2ScalerForms);
  InstallConversion<kSlotRGB24ToYUV420>(&AVX2_RGB24ToYUV420);
  InstallConversion<kSlotDib24ToYUV420>(&AVX2_BGR24ToYUV420);
  InstallConversion<kSlotDib24ToYUV422>(&AVX2_BGR24ToYUV422);
  InstallConversion<kSlotXRGBToYUV420>(&AVX2_XRGBToYUV420);
  InstallConversion<kSlotXRGBToYUV422>(&AVX2_XRGBToYUV422);
  InstallConversion<kSlotDib32ToYUV420>(&AVX2_BGRXToYUV420);
  InstallConversion<kSlotYUV422ToDib24>(&AVX2_YUV422ToDib24Exact);
  InstallConversion<kSlotYUV422ToXRGB>(&AVX2_YUV422ToXRGBExact);
  InstallConversion<kSlotYUV420ToRGB24>(&AVX2_YUV420ToRGB24);
  InstallConversion<kSlotYUV420ToDib24>(&AVX2_YUV420ToDib24);
  InstallConversion<kSlotYUV420ToXRGB>(&AVX2_YUV420ToXRGB);
  InstallConversion<kSlotRGB565DibToYUV420>(&AVX2_RGB565DibToYUV420);
}
