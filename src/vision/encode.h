// The upload JPEG: the image scaled so that its longer edge is at most
// `maxEdge` (Catmull-Rom), encoded as a baseline 4:2:0 JPEG without any
// application segment.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/image.h"

namespace vision {

// Errors: "待编码图像为空" (nullptr), "图像尺寸无效: %dx%d",
// "JPEG 编码失败: %w". maxEdge <= 0 means 1280; quality outside 1..100 means 75.
base::Result<std::string> EncodeJPEG(const base::Image* img, int64_t maxEdge, int64_t quality);

}  // namespace vision
