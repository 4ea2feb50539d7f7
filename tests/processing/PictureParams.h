// Picture settings as a column of data-driven tests.
#pragma once

#include "PictureSettings.h"

#include <QMetaType>

Q_DECLARE_METATYPE(PictureSettings)
