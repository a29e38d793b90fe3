// The weight picture where the build has no cairo (Windows): none is drawn.
#include "weight_png.h"

namespace lwo_tool {

bool draws_pictures()
{
    return false;
}

bool draw_weight_png(const std::vector<refhost::Vec3>&, const std::vector<float>&, const std::string&,
    std::string& png, std::string& error)
{
    png.clear();
    error = "this build of lwo-weight draws no pictures";
    return false;
}

}  // namespace lwo_tool
