// Every sub-model class the model application of the Richards programs
// creates, steps and deletes.
#pragma once

#include "config/tracer.h"
#include "lateral/groundwater/gwflow.h"
#include "lateral/surfrout/surfrout.h"
#include "meteo/meteoint.h"
#include "meteo/precicorr.h"
#include "meteo/superpos.h"
#include "routing/abfluss.h"
#include "snow/snowmod.h"
#include "surface/etpetr.h"
#include "surface/expokorr.h"
#include "surface/interzep.h"
#include "surface/irrigate.h"
#include "surface/siltingup.h"
#include "unsatzon/unsatzon.h"
