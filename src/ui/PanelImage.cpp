#include "ui/PanelImage.h"

#include <algorithm>
#include <cmath>

namespace vesper::ui {

QImage PanelImage(const commands::BannerPicture& picture, qreal devicePixelRatio) {
  const QImage view(reinterpret_cast<const uchar*>(picture.data()), commands::kPictureWidth,
                    commands::kPictureHeight, QImage::Format_RGB32);
  const int scale = std::max(1, static_cast<int>(std::floor(devicePixelRatio)));
  QImage image = view.scaled(view.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  image.setDevicePixelRatio(std::max<qreal>(1.0, devicePixelRatio));
  return image;
}

}  // namespace vesper::ui
