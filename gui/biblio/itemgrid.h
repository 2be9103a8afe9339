// The grid model of the bibliographic windows that keep their rows as items: a
// QStandardItemModel whose rows are also addressed with the header row as row 0
// (grid::HeaderRows).
#pragma once

#include "core/grid/headerrows.h"

#include <QStandardItemModel>

using ItemGridModel = grid::HeaderRows<QStandardItemModel>;
