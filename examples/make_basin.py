#!/usr/bin/env python3
"""Writes the example basin: a valley of 100 m cells draining to the east with
four subbasins, its elevation model, land use (with tilled fields) and soil
types, the topographic index and flow travel times of the TOPMODEL program,
and the control file. Deterministic: running it again writes the same files.

    python3 examples/make_basin.py [output directory]   (default: beside this script)
    python3 examples/make_basin.py --glacier <directory>  (the glacier variant: control_glacier.ini and its grids)
"""

import math
import os
import random
import sys

NCOLS, NROWS = 48, 36
CELL = 100.0
XLL, YLL = 3500000.0, 5500000.0
ND = -9999

LANDUSE = [  # code, name, albedo, canopy resistance, leaf area index, roughness, vegetation cover, root depth
    (1, "forest", (0.12, 0.12, 0.12, 0.12), (90, 70, 60, 90), (4, 6, 8, 4), (1.5, 1.6, 1.8, 1.5),
     (0.9, 0.95, 0.95, 0.9), (0.8, 1.0, 1.2, 0.8)),
    (2, "grassland", (0.25, 0.2, 0.2, 0.25), (80, 60, 50, 80), (1, 2, 4, 1), (0.02, 0.05, 0.1, 0.02),
     (0.5, 0.8, 0.9, 0.5), (0.2, 0.3, 0.4, 0.2)),
    (3, "settlement", (0.18, 0.18, 0.18, 0.18), (200, 180, 160, 200), (0.5, 1, 1.5, 0.5), (0.8, 0.8, 0.8, 0.8),
     (0.3, 0.4, 0.4, 0.3), (0.2, 0.2, 0.3, 0.2)),
    (4, "field", (0.22, 0.2, 0.2, 0.22), (90, 70, 50, 90), (0.3, 2, 4, 0.3), (0.02, 0.1, 0.2, 0.02),
     (0.1, 0.6, 0.8, 0.1), (0.1, 0.4, 0.8, 0.1)),
]
# Resistance of the soil surface to evaporation (s/m) under each land use.
SOIL_SURFACE_RESISTANCE = {1: 300, 2: 150, 3: 400, 4: 150}
# Tillage of the fields: ploughed on 1 November, the crop residue covering a
# fifth of the soil; their bare surface silts up under heavy rain.
TILLAGE = {4: "SoilTillage = 305; SR_ResidCovrg = 0.2 0.2 0.2 0.2;"}
SOILS = [  # code, name, saturated conductivity of the horizons (m/s), porosity, residual water content, alpha, n,
    # fractions of sand, silt and clay
    (1, "loam", (2e-5, 5e-6, 1e-6), (0.45, 0.42), 0.06, 2.0, 1.5, (0.4, 0.4, 0.2)),
    (2, "loamy_sand", (1e-4, 4e-5, 1e-5), (0.41, 0.38), 0.04, 5.0, 2.0, (0.75, 0.15, 0.1)),
]
# The silting-up parameters A to H of the built-in formula, given to user
# statements of the silting-up model as SU_PAR01 to SU_PAR08.
SILTING_UP_PARAMETERS = (65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19)


def river_row(c):
    """Row of the main river in column c: a gentle meander across the middle."""
    return NROWS / 2.0 + 3.0 * math.sin(c / 7.0)


def inside(r, c):
    """An elongated catchment around the river, narrower towards the outlet."""
    u = (c - NCOLS / 2.0 + 0.5) / (NCOLS / 2.0)
    half_width = (NROWS / 2.0 - 1.0) * math.sqrt(max(0.0, 1.0 - u * u)) * (1.0 - 0.25 * (u + 1.0) / 2.0)
    return abs(r - river_row(c)) < half_width and 0 < c < NCOLS - 1


def build():
    rng = random.Random(20010101)
    dem = [[ND] * NCOLS for _ in range(NROWS)]
    zones = [[ND] * NCOLS for _ in range(NROWS)]
    landuse = [[ND] * NCOLS for _ in range(NROWS)]
    soil = [[ND] * NCOLS for _ in range(NROWS)]
    for r in range(NROWS):
        for c in range(NCOLS):
            if not inside(r, c):
                continue
            d = r - river_row(c)
            # valley floor falling 8 m per cell to the east, side slopes rising
            # with the distance from the river, a tributary ridge in the middle
            floor = 720.0 - 8.0 * c
            side = 4.5 * abs(d) ** 1.3
            ridge = 25.0 * math.exp(-((c - 24) / 3.0) ** 2) * min(1.0, abs(d) / 6.0)
            dem[r][c] = round(floor + side + ridge + rng.uniform(-0.5, 0.5), 1)
            # subbasins: the headwater, the north and south slopes of the middle
            # reach, and the lower reach above the outlet
            if c < 17:
                zones[r][c] = 1
            elif c < 34:
                zones[r][c] = 2 if d < 0 else 3
            else:
                zones[r][c] = 4
            # forest on the steeper slopes, grassland on the floor, a village
            # near the outlet
            if c >= 38 and abs(d) < 3:
                landuse[r][c] = 3
            elif abs(d) > 5 or (c < 10 and abs(d) > 3):
                landuse[r][c] = 1
            elif 12 <= c < 30 and d > 0.5:
                landuse[r][c] = 4  # fields on the south bank of the middle reach
            else:
                landuse[r][c] = 2
            soil[r][c] = 1 if abs(d) < 4 else 2
    return dem, zones, landuse, soil


# Overland flow velocity along the flow paths for the travel times of the
# TOPMODEL grids (m/s).
FLOW_VELOCITY = 0.25


def downhill(dem, zones, r, c):
    """The neighbour of steepest descent inside the basin and the slope towards
    it (None and 0 for a cell without a lower neighbour)."""
    best, steepest = None, 0.0
    for dr in (-1, 0, 1):
        for dc in (-1, 0, 1):
            rr, cc = r + dr, c + dc
            if (dr, dc) == (0, 0) or not (0 <= rr < NROWS and 0 <= cc < NCOLS) or zones[rr][cc] == ND:
                continue
            distance = CELL * math.hypot(dr, dc)
            slope = (dem[r][c] - dem[rr][cc]) / distance
            if slope > steepest:
                best, steepest = (rr, cc, distance), slope
    return best, steepest


def topmodel_grids(dem, zones):
    """The grids of the TOPMODEL soil model: the topographic index ln(a / tan b)
    (a the area draining through a cell per metre of contour along the steepest
    descent, tan b its slope, at least 0.001) and the travel time in seconds
    from each cell along its flow path out of its subbasin."""
    cells = sorted(((dem[r][c], r, c) for r in range(NROWS) for c in range(NCOLS) if zones[r][c] != ND),
                   reverse=True)
    area = {(r, c): CELL * CELL for _, r, c in cells}
    for _, r, c in cells:  # from the top down, each cell passes its area on
        below, _ = downhill(dem, zones, r, c)
        if below:
            area[below[:2]] += area[(r, c)]
    index = [[ND] * NCOLS for _ in range(NROWS)]
    times = [[ND] * NCOLS for _ in range(NROWS)]
    # From the bottom up: a cell's travel time is that of its step down plus,
    # while the path stays in its subbasin, the travel time of the cell below.
    for _, r, c in reversed(cells):
        below, slope = downhill(dem, zones, r, c)
        index[r][c] = math.log(area[(r, c)] / CELL / max(slope, 0.001))
        seconds = 0.0
        if below:
            seconds = below[2] / FLOW_VELOCITY
            if zones[below[0]][below[1]] == zones[r][c]:
                seconds += times[below[0]][below[1]]
        times[r][c] = seconds
    return index, times


# The start of the soil model and its irrigation (control_soil.ini): the water
# table (m, negative below the surface) lies 0.6 m deep at the river and 0.3 m
# deeper per cell away from it, at most 4 m, so that the valley floor starts wetter than
# its sides; the grassland of the lower reach (subbasin 4) is irrigated with
# river water (irrigation type 1), no other cell is.
IRRIGATED_SUBBASIN = 4
GRASSLAND = 2


def soil_model_grids(zones, landuse):
    table = [[ND] * NCOLS for _ in range(NROWS)]
    irrigation = [[ND] * NCOLS for _ in range(NROWS)]
    for r in range(NROWS):
        for c in range(NCOLS):
            if zones[r][c] == ND:
                continue
            table[r][c] = -min(4.0, 0.6 + 0.3 * abs(r - river_row(c)))
            irrigated = zones[r][c] == IRRIGATED_SUBBASIN and landuse[r][c] == GRASSLAND
            irrigation[r][c] = 1 if irrigated else 0
    return table, irrigation


# Directions of the slide fractions: to the neighbour one row up, one column
# left, one column right, one row down.
SLIDE_DIRECTIONS = ("up", "left", "right", "down")
SLIDE_OFFSETS = ((-1, 0), (0, -1), (0, 1), (1, 0))


def slide_fractions(dem, zones):
    """Per direction the share of a cell's sliding snow that goes to that
    neighbour: the drop towards each lower neighbour inside the basin over the
    sum of these drops (0 everywhere for a cell without a lower neighbour)."""
    grids = [[[ND] * NCOLS for _ in range(NROWS)] for _ in SLIDE_OFFSETS]
    for r in range(NROWS):
        for c in range(NCOLS):
            if zones[r][c] == ND:
                continue
            drops = []
            for dr, dc in SLIDE_OFFSETS:
                rr, cc = r + dr, c + dc
                inside = 0 <= rr < NROWS and 0 <= cc < NCOLS and zones[rr][cc] != ND
                drops.append(max(0.0, dem[r][c] - dem[rr][cc]) if inside else 0.0)
            total = sum(drops)
            for k, d in enumerate(drops):
                grids[k][r][c] = d / total if total > 0 else 0.0
    return grids


# Weather stations (x, y, elevation) in and around the valley.
TEMPERATURE_STATIONS = [(3500300.0, 5501800.0, 705.0), (3501500.0, 5502900.0, 790.0), (3502400.0, 5501700.0, 560.0),
                        (3503300.0, 5500600.0, 610.0), (3504500.0, 5501900.0, 355.0), (3502600.0, 5503500.0, 880.0),
                        (3499200.0, 5500400.0, 820.0)]
PRECIPITATION_STATIONS = [(3500600.0, 5502100.0, 690.0), (3501900.0, 5500900.0, 700.0), (3503000.0, 5502600.0, 640.0),
                          (3504200.0, 5501500.0, 380.0), (3502300.0, 5503700.0, 860.0)]
# Stations of wind (m/s at 2 m), global radiation (Wh/m2 per hour) and relative humidity (fraction).
WEATHER_STATIONS = [TEMPERATURE_STATIONS[k] for k in (0, 2, 4)]
HOURS = 24  # the period: one day, hourly
TOPMODEL_DAYS = 5  # the period of the TOPMODEL program: the storm of 1 January and four dry days after it
# The two days of the example: 1 January 2001 (control.ini, and the first of the TOPMODEL program's days)
# and a clear 15 July 2001 (control_july.ini).
JANUARY = {"day": 1, "month": 1, "suffix": "", "days": TOPMODEL_DAYS}
JULY = {"day": 15, "month": 7, "suffix": "_july", "days": 1}
# Five summer days from the clear 15 July on, with a thunderstorm on the second afternoon (control_soil.ini).
SUMMER = {"day": 15, "month": 7, "suffix": "_summer", "days": 5}
LATITUDE, LONGITUDE, REFERENCE_MERIDIAN = 50.0, 10.0, 15.0


def temperature(k, hour):
    """A daily cycle, cooler with height, a little different at every station."""
    x, y, z = TEMPERATURE_STATIONS[k]
    return round(2.0 + 4.0 * math.sin(2 * math.pi * (hour - 9) / 24.0) - 0.0065 * (z - 400.0)
                 + 0.3 * math.sin(1.7 * k + hour / 5.0), 2)


HEAVY_RAIN_HOUR = 15


def precipitation(k, hour):
    """A shower front crossing the valley from the west after 4 o'clock, dry before,
    with a cloudburst over the whole valley at 15 o'clock; dry from the next day on."""
    x, y, z = PRECIPITATION_STATIONS[k]
    if hour < 4 or hour >= 24:
        return 0.0
    front = XLL - 1500.0 + 400.0 * (hour - 4)
    burst = 32.0 + 0.004 * z if hour == HEAVY_RAIN_HOUR else 0.0
    return round(2.5 * math.exp(-((x - front) / 900.0) ** 2) * (1.0 + z / 2000.0) + burst, 1)


def july_temperature(k, hour):
    """A clear summer day: 14 deg C at dawn, 28 in the afternoon on the valley floor."""
    x, y, z = TEMPERATURE_STATIONS[k]
    return round(21.0 + 7.0 * math.sin(2 * math.pi * (hour - 9) / 24.0) - 0.0065 * (z - 400.0)
                 + 0.3 * math.sin(1.7 * k + hour / 5.0), 2)


def dry(k, hour):
    return 0.0


def summer_storm(k, hour):
    """The shower front and cloudburst of 1 January, on the second of the summer days."""
    return precipitation(k, hour - 24)


def sine_of_sun_altitude(day, month, clock_hour):
    """Sine of the sun's altitude at a clock time of the example's site (no equation of time)."""
    doy = sum((31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)[:month - 1]) + day
    declination = math.radians(-23.44 * math.cos(2 * math.pi * (doy + 10) / 365.0))
    solar_hour = clock_hour - (REFERENCE_MERIDIAN - LONGITUDE) / 15.0
    omega = math.radians(15.0 * (solar_hour - 12.0))
    phi = math.radians(LATITUDE)
    return math.sin(phi) * math.sin(declination) + math.cos(phi) * math.cos(declination) * math.cos(omega)


def global_radiation(season):
    """Clear-sky global radiation of the hour that ends at the record's hour, a little less at
    the lower stations (haze in the valley)."""
    def value(k, hour):
        total = 0.0
        for i in range(6):  # the hour in six parts
            s = sine_of_sun_altitude(season["day"] + hour // 24, season["month"], hour % 24 - 1 + (i + 0.5) / 6.0)
            if s > 0.01:
                total += 1367.0 * s * 0.7 ** (1.0 / s) * 1.1 / 6.0
        z = WEATHER_STATIONS[k][2]
        return round(total * (0.97 + 0.03 * z / 800.0), 1)
    return value


def wind(season):
    """Calm nights, a breeze in the afternoon; windier in winter and on the higher stations."""
    def value(k, hour):
        base = 3.0 if season is JANUARY else 1.8
        z = WEATHER_STATIONS[k][2]
        return round(base + 1.2 * math.sin(2 * math.pi * (hour - 9) / 24.0) + 0.001 * (z - 500.0), 2)
    return value


def humidity(season):
    """Relative humidity, high at dawn and lowest in the afternoon."""
    def value(k, hour):
        mean, swing = (0.85, 0.08) if season is JANUARY else (0.62, 0.2)
        return round(mean - swing * math.sin(2 * math.pi * (hour - 9) / 24.0) + 0.01 * k, 3)
    return value


def station_file(title, stations, value, season=JANUARY, first_stamp=None):
    """Hourly values over all of the season's days: those of the hours that end at 1..24 o'clock of each
    day, stamped 1..24, so that the last step of every day ends at midnight. first_stamp: instead the
    values from 0 o'clock of the first day on, their hours stamped from first_stamp on."""
    lines = [title]
    for index in (2, 0, 1):  # elevations, x, y after the four date columns
        lines.append("YY MM DD HH " + " ".join("%.1f" % s[index] for s in stations))
    lines.append("YY MM DD HH " + " ".join("station_%d" % (k + 1) for k in range(len(stations))))
    hour_ends = first_stamp is None
    hours = range(1, season["days"] * 24 + 1) if hour_ends else range(season["days"] * 24)
    for hour in hours:
        if hour_ends:
            day, stamp_hour = season["day"] + (hour - 1) // 24, (hour - 1) % 24 + 1
        else:
            day, stamp_hour = season["day"] + hour // 24, hour % 24 + first_stamp
        lines.append("2001 %d %d %d " % (season["month"], day, stamp_hour)
                     + " ".join("%.2f" % value(k, hour) for k in range(len(stations))))
    return "\n".join(lines) + "\n"


EVERY_STEP = "2       # write code: every step, with the date in the name"


def meteo_section(name, method, station_name, method_line, lower_limit, write_code=EVERY_STEP):
    """An interpolated input; write_code None: neither its grids nor its statistic written."""
    return ["", "[%s]" % name,
            "%d       # method" % method,
            "$inputdir//%s   # station file" % station_name,
            "%s   # method parameters" % method_line,
            "%s.asc   # result grid" % name,
            write_code or "0       # write code",
            "1.0     # scaling factor",
            "%s.sta 2001   # statistic per subbasin, every step" % name if write_code else
            "%s.sta 0   # no statistic" % name,
            "9999    # nodata value",
            "2.0     # idw weight",
            "0.5     # fraction of idw",
            "5000    # maximum distance (m)",
            "0       # slope of the anisotropy ellipse",
            "1.0     # anisotropy b/a",
            "%g      # lower limit" % lower_limit, "%g      # lower replacement" % lower_limit,
            "1000    # upper limit", "1000    # upper replacement",
            "0       # scenarios"]


def ascii_grid(rows, fmt):
    head = ("ncols %d\nnrows %d\nxllcorner %.0f\nyllcorner %.0f\ncellsize %.0f\nNODATA_value %d\n"
            % (NCOLS, NROWS, XLL, YLL, CELL, ND))
    return head + "".join(" ".join(str(ND) if v == ND else fmt % v for v in row) + "\n" for row in rows)


def numbers(values):
    return " ".join("%g" % v for v in values)


def landuse_entry(code, name, albedo, rsc, lai, z0, vcf, roots):
    extra = TILLAGE.get(code, "")
    return ("%d %s { method = VariableDayCount; RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; "
            "JulDays = 1 110 200 366; Albedo = %s; rsc = %s; LAI = %s; Z0 = %s; VCF = %s; RootDepth = %s; "
            "AltDep = 0 0 0 0; rs_evaporation = %s; %s}"
            % (code, name, numbers(albedo), numbers(rsc), numbers(lai), numbers(z0), numbers(vcf), numbers(roots),
               numbers([SOIL_SURFACE_RESISTANCE[code]] * 4), extra + " " if extra else ""))


def soil_entry(code, name, ksat, theta_sat, theta_res, alpha, n, grains, extra=""):
    silting = " ".join("SU_PAR%02d = %g;" % (k + 1, v) for k, v in enumerate(SILTING_UP_PARAMETERS))
    return ("%d %s {method = MultipleHorizons; layers = 2 3 5; ksat = %s; theta_sat = %s; theta_res = %g; "
            "alpha = %g; Par_n = %g; thickness = 0.1; GrainSizeDist = %s 0 0 0 0; %s%s }"
            % (code, name, numbers(ksat), numbers(theta_sat), theta_res, alpha, n, numbers(grains), silting, extra))


# The soil values of the TOPMODEL program per soil code: field capacity and
# maximum soil storage (volume percent), the saturated conductivity (m/s) and
# the suction head at the wetting front (mm) of the infiltration model.
TOPMODEL_SOILS = {1: (30, 42, 2e-6, 300), 2: (18, 38, 3e-5, 110)}


def topmodel_soil_entry(entry):
    fcap, msb, ksat, suction = TOPMODEL_SOILS[entry[0]]
    return soil_entry(*entry, extra=" FCap = %g; mSB = %g; ksat_topmodel = %g; suction = %g;"
                      % (fcap, msb, ksat, suction))


STEP = "60      # time step in minutes"
SWITCHED_OFF = [("irrigation", [STEP]),
                ("snow_model", [STEP]),
                ("unsatzon_model", [STEP, "0       # method", "0       # surface-water interaction"]),
                ("SurfaceRoutingModel", [STEP]), ("groundwater_flow", [STEP])]
# Radiation correction for slope, exposure and the shadow of the terrain, four
# sub-intervals every hour; the air temperature modified by the exposure.
def radiation_correction(method_line):
    return ["", "[radiation_correction]", "1       # switch", STEP, method_line,
                        "tkorr.asc        # corrected temperature", "2       # write code: every step",
                        "0.5     # scaling factor of the temperature modification",
                        "exkorr.asc       # correction factor", "2       # write code: every step",
                        "shadow.asc       # shadow of the terrain", "0       # write code",
                        "1       # computed in every step", "4       # sub-intervals of a step"]


# Potential evapotranspiration by Penman-Monteith from the interpolated weather;
# the potential transpiration written as its sum over the day (and, with "2", every step).
def evapotranspiration(write_code, real_statistic="0"):
    return ["", "[evapotranspiration]", "1       # switch", STEP, "1       # method: Penman-Monteith",
            "1 1 1 1 1 1 1 1 1 1 1 1   # HAMON factors (not used)",
            "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3   # HAUDE factors (not used)",
            "1.0     # WENDLING coast factor (not used)",
            "etp.asc          # potential transpiration", "%d      # write code" % write_code,
            "etp.sta 0        # its statistic", "etr.asc          # real transpiration", "0       # write code",
            "etr.sta %s" % real_statistic, "evap.asc         # potential soil evaporation", "0       # write code", "evap.sta 0",
            "evar.asc         # real soil evaporation", "0       # write code", "evar.sta 0",
            "snowevap.asc     # snow evaporation", "0       # write code", "snowevap.sta 0",
            "eip.asc          # potential interception evaporation", "0       # write code", "eip.sta 0",
            "rgex.sta 0       # statistic of the corrected global radiation",
            "0.23 0.47 0.25 0.05      # a0..a3: relative global radiation from relative sunshine",
            "0.072 -0.808 1.749 -0.239   # CS0..CS3: relative sunshine from relative global radiation",
            "0.75 0.05        # transmissivity: mean and amplitude",
            "2000             # elevation scale of the temperature amplitude (m)",
            "4 5 6 7 8 9 9 8 7 6 5 4   # daily temperature amplitude per month",
            "0.6 0.0          # share of the amplitude of the bright day, its annual variability",
            "cloudiness.sta 0   # statistic of the cloudiness"]
# Interception after snow: the rain fills a store on the leaves (0.2 mm per unit of
# leaf area), which evaporates within the potential transpiration.
INTERCEPTION = ["", "[interception_model]", "1       # switch", STEP,
                "1       # method: after snow, evaporation within the potential transpiration",
                "throughfall.asc  # throughfall", "0       # write code", "throughfall.sta 0   # its statistic",
                "intercept.asc    # interception evaporation", "10      # write code: sum over the run",
                "intercept.sta 0", "icstore.asc      # interception storage", "0       # write code",
                "icstore.sta 0", "0.2     # water layer per unit of leaf area (mm) without a capacity of the land use",
                "0       # read code: the stores start empty"]
# Silting-up of the fields by the built-in formula: the rain water above the
# infiltration capacity of their crusted surface becomes direct runoff; the
# energy of the rain adds up until the rain has paused for six hours.
SILTING_UP = ["", "[SiltingUpModel]", "1       # switch", STEP,
              "1       # method: the built-in formula",
              "sdisp.sta 2001   # statistic of the disposition per subbasin, every step",
              "qdsu.sta 2001    # statistic of the direct runoff per subbasin, every step",
              "sdisp.asc        # disposition to silting-up", "0       # write code",
              "rainpause.asc    # rain pause", "0       # write code",
              "ekin.asc         # kinetic energy of the rain", "2       # write code: every step",
              "tsbb.asc         # time since the last soil tillage", "0       # write code",
              "qdsu.asc         # direct runoff of the silted-up fields", "2       # write code: every step",
              "1 4     # subbasin codes (the first and the last)",
              "0.25 0.25   # minimum rain pause in days",
              "0       # read code of the state grids: start at 0"]
# The snow cover by the temperature index (method 1): snow falls below 2 deg C
# (all of it below 0 deg C) and melts above 0 deg C by 3 mm per degree and
# day; the pack holds a tenth of its snow as liquid water. The lines after the
# read code serve the methods above 4: with method 8 a hundredth of the snow
# on slopes of at least 4 degrees slides each hour to the lower neighbours of
# the same subbasin (slidefraction1..4), which hold up to 20 mm, less the
# steeper they are and none from 8 degrees on.
# The snow model's zones (the subbasins) and the slide fractions of method 8.
SNOW_GRIDS = (["$inputdir//zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1   # the subbasins of the snow statistics"]
              + ["$inputdir//slidefraction%d.asc slidefraction%d fillcode = 0 readcode = 1   # snow sliding %s"
                 % (k + 1, k + 1, d) for k, d in enumerate(SLIDE_DIRECTIONS)])
SNOW = ["", "[snow_model]", "1       # switch", STEP,
        "1       # method: temperature index (8: with slides and deposition)",
        "1.0     # transzone: half the width of the rain/snow transition (K)",
        "1.0     # T0R: rain/snow threshold (deg C)",
        "0.0     # T0: melt threshold (deg C)",
        "0.1     # CWH: liquid water held per mm of snow",
        "0.5     # CRFR: refreezing coefficient",
        "3.0     # C0: degree-day factor (mm per deg C and day)",
        "2.0     # C1: temperature-wind factor",
        "0.5     # C2: temperature-wind factor per m/s",
        "0.01    # z0",
        "1.0     # RMFMIN: lowest seasonal melt factor",
        "3.0     # RMFMAX: highest seasonal melt factor",
        "0.45    # ALBsnow_min",
        "0.85    # ALBsnow_max",
        "rainfall.asc     # rainfall", "0       # write code", "p_rain.sta 2001   # statistic per subbasin, every step",
        "snowfall.asc     # snowfall", "0       # write code", "p_snow.sta 2001",
        "snowdays.asc     # snow-covered days", "0       # write code", "snowdays.sta 2001",
        "snowage.asc      # snow age", "0       # write code", "snowage.sta 2001",
        "albedo.sta 2001  # albedo statistic",
        "snowoutflow.asc  # water leaving the snow cover", "2       # write code: every step",
        "snowoutflow.sta 2001",
        "snowmelt.asc     # the same, in steps with melt", "0       # write code", "snowmelt.sta 2001",
        "snowsolid.asc    # solid snow storage", "0       # write code",
        "snowliquid.asc   # liquid water in the snow", "0       # write code",
        "snowstorage.sta 2001   # statistic of the total snow storage",
        "snowtotal.asc    # total snow storage", "2       # write code: every step",
        "0       # read code of the state grids: start without snow",
        "snowtemp.asc     # pack temperature (energy-balance methods only)", "0       # write code",
        "snowtemp.sta 2001",
        "surftemp.asc     # surface temperature (energy-balance methods only)", "0       # write code",
        "surftemp.sta 2001",
        "inputmass.asc    # snow released by slides", "0       # write code", "inputmass.sta 2001",
        "mobilemass.asc   # sliding snow that stopped", "0       # write code", "mobilemass.sta 2001",
        "deposition.asc   # snow deposited by slides", "0       # write code", "deposition.sta 2001",
        "8       # maxDepositionSlope (degrees)",
        "20      # maxDepositionFactor (mm)",
        "4       # minSlideSlope (degrees)",
        "0.01    # slideMassFrac",
        "1.0     # LWINcorr",
        "1.0     # LWOUTcorr",
        "1.0     # EnBalScaling"]
# The river network: the headwater (1) is routed on its own through a small
# retention basin (reservoir 1: its outflow rises with its volume, in
# sub-steps of 5 minutes); the outlet subbasin (4) receives the headwater's
# outflow through the channel of the middle reach, the two middle slopes (2
# and 3) through one summed channel, and a small constant inflow from outside
# the basin; a quarter of its discharge is abstracted out of the basin
# (abstraction 1 of mode "extern": no threshold, fraction 0.25, at most 1000
# mm per step, written to its table). Channel values: storage constants of the mean channel and the
# flood plains (h), their widths (m), the bank height (m), their Manning
# coefficients, slope, length (m) and catchment area (km2). Switched off until
# a soil model supplies the runoff.
ROUTING = ["", "[routing_model]",
           "0       # switch (1: on; the runoff comes from the soil model)",
           STEP,
           "1 2000 40 4   # specific discharge of the w-q tables from 1 to 2000 l/s/km2, 40 intervals, "
           "4 sub-intervals a step",
           "qstat.txt 2001   # statistics of routed discharge: every subbasin, every step",
           "observed.txt     # observed discharge (m3/s)",
           "2       # column descriptors: subbasin, column",
           "1 1", "4 2",
           "0       # steps before the goodness-of-fit sums begin",
           "TG 1 (AE=3.80, AErel=1.0)",
           " SP 1 (file = reservoir_1.txt, V0 = 3500, C0 = 0 0 0 0 0 0 0 0 0, dTmin = 300)",
           "TG 4 (AE=11.11, AErel=1.0)",
           " OL 1 (kh=2.0, kv=6.0, Bm=3.0, Bv=20, Tm=0.5, Mm=25, Mv=12, I=0.05, L=3000, AE=3.80)",
           " SUMTRIB 2&3 (kh=1.0, kv=4.0, Bm=2.0, Bv=12, Tm=0.4, Mm=22, Mv=10, I=0.08, L=1500, AE=4.87)",
           " ZL 1 (inflow=constant 0.05 m3/s, kh=0.5, kv=1.0, Bm=1.0, Bv=5, Tm=0.3, Mm=20, Mv=10, I=0.05, "
           "L=800, AE=0.5)",
           # extern: its table, the threshold, the fraction and the maximum (mm per step)
           " AL 1 (modus = extern abstraction_1.txt 0 0.25 1000 mm)",
           "",
           "[abstraction_rule_reservoir_1]",
           "3       # rows of one table: volume (m3), outflow (m3/s)",
           "0 0",
           "3000 0.25",
           "100000 9"]
# The longer run and the look-ahead of the comparison.
HOURS_OBSERVED = TOPMODEL_DAYS * 24 + 12


def observed_file():
    """Observed discharge (m3/s) at the headwater's outlet and at the basin outlet: base flow and
    the flood wave of the shower front."""
    lines = ["observed discharge (m3/s)", "YY MM DD HH headwater outlet"]
    for h in range(1, HOURS_OBSERVED + 1):  # stamped at the hours' ends, as the stations
        day, hour = 1 + (h - 1) // 24, (h - 1) % 24 + 1
        q1 = 0.12 + 0.35 * math.exp(-((h - 11) / 4.0) ** 2)
        q4 = 0.40 + 0.95 * math.exp(-((h - 14) / 5.0) ** 2)
        lines.append("2001 1 %d %d %.4f %.4f" % (day, hour, q1, q4))
    return "\n".join(lines) + "\n"
# Gauge catch: the station precipitation is corrected before its interpolation,
# as rain above 1 deg C and as snow below (no wind input: the factors alone).
PRECIPITATION_CORRECTION = ["", "[precipitation_correction]", "1       # do_it",
                            "1.0     # threshold temperature rain/snow (deg C)",
                            "1.05    # constant of the rain correction",
                            "0.0     # gradient of the rain correction (per m/s of wind)",
                            "1.3     # constant of the snow correction",
                            "0.0     # gradient of the snow correction (per m/s of wind)"]


WEATHER = ("wind_speed", "global_radiation", "air_humidity")


def head_lines(description, season, days, meteo):
    """The sections every control file shares up to the standard grids; meteo: the interpolated
    inputs as (name, method, station file, method parameters, lower limit, write code). The period
    runs from 1 o'clock of the first day to 24 o'clock of the last (the stations' hours are stamped
    1..24): the last step of every day ends at midnight, where the daily land-use update runs."""
    lines = description + [
        "$set $inputdir = ./",
        "",
        "[output_interval]",
        "1       # log interval in hours",
        "1       # warnings when no station lies within the search radius",
        "1       # unit of the routed discharge (1: m3/s)",
        "0       # min_to_int_end in minutes",
        "WriteAsciiGrids = 1",
        "WriteDoubleGrids = 0",
        "WriteNetcdfGrids = 0",
        "InitialStateDirectory = $inputdir",
        "DefaultOutputDirectory = ./",
        "",
        "[output_list]",
        "4       # number of subbasins in the output list",
        "1", "2", "3", "4",
        "",
        "[model_time]",
        "1       # start hour", "%d       # start day" % season["day"],
        "%d       # start month" % season["month"], "2001    # start year",
        "%d      # end hour" % HOURS, "%d       # end day" % (season["day"] + days - 1),
        "%d       # end month" % season["month"], "2001    # end year",
        "",
        "[coordinates]",
        "50.0    # geographic latitude", "10.0    # geographic longitude", "15.0    # reference meridian",
        "0.0     # time shift of data time to local time",
        "",
        "[meteo_data_count]", "%d       # number of meteorological inputs" % len(meteo),
        "",
        "[meteo_names]",
    ] + [m[0] for m in meteo]
    for m in meteo:
        lines += meteo_section(*m)
    lines += [
        "",
        "[zone_grid]", "$inputdir//zones.asc",
        "",
        "[elevation_model]", "$inputdir//dem.asc",
    ]
    return lines


def tables_lines(soil_entries):
    lines = ["", "[variable_grids]", "0       # number of variable grids",
             "", "[region_transition_distance]", "0       # transition distance between regions (m)",
             "", "[landuse_table]", "%d       # number of land-use types" % len(LANDUSE)]
    lines += [landuse_entry(*e) for e in LANDUSE]
    lines += ["", "[soil_table]", "%d       # number of soil types" % len(SOILS)]
    lines += soil_entries
    return lines


def tail_lines():
    return ["", "[RegionalSuperposition]", "0       # switch", STEP,
            "", "[special_output]", "0       # switch: no tables of chosen cells", STEP,
            "", "[substance_transport]", "0       # number of tracers",
            "", "end of control file"]


def temperature_and_precipitation(suffix, write_codes):
    return [("temperature", 11, "temperature%s.txt" % suffix, "600 900 100 0 50", -100, write_codes[0]),
            ("precipitation", 1, "precipitation%s.txt" % suffix, "none  # no regression file", 0, write_codes[1])]


def control_file(cells, season=JANUARY):
    july = season is JULY
    if july:
        about = ["# Hourly weather of a clear 15 July: temperature (IDW with elevation regression from the",
                 "# stations), no precipitation, wind, global radiation and humidity (IDW). On: the radiation",
                 "# correction (slope and exposure), Penman-Monteith evapotranspiration, interception and the"]
    else:
        about = ["# Hourly weather of 1 January: temperature (IDW with elevation regression from the stations),",
                 "# precipitation (IDW) with a cloudburst at 15 o'clock, corrected at the stations for the gauge",
                 "# catch, wind, global radiation and humidity (IDW). On: the radiation correction (slope,",
                 "# exposure, shading), Penman-Monteith evapotranspiration, interception and the"]
    description = [
        "# Example basin: %d x %d cells of 100 m, %d of them inside the valley, four subbasins,"
        % (NCOLS, NROWS, cells),
        "# elevation model, land use and soil types. Written by make_basin.py.",
    ] + about + ([
        "# silting-up of the tilled fields; the river network of the discharge routing with an",
        "# observed-discharge file (off); every other sub-model switched off.",
    ] if july else [
        "# silting-up of the tilled fields; the snow cover (temperature index); the river network of the",
        "# discharge routing with an observed-discharge file (off); every other sub-model switched off.",
    ])
    suffix = season["suffix"]
    meteo = temperature_and_precipitation(suffix, (EVERY_STEP, EVERY_STEP))
    meteo += [(name, 1, "%s%s.txt" % (name, suffix), "none  # no regression file", 0, EVERY_STEP if july else None)
              for name in WEATHER]
    lines = head_lines(description, season, 1, meteo)
    lines += [
        "",
        "[standard_grids]",
        "%d       # number of standard grids" % (4 if july else 9),
        "$inputdir//landuse.asc landuse fillcode = 0 readcode = 1",
        "$inputdir//soil.asc soil_types fillcode = 0 readcode = 1",
        "$inputdir//albedo.asc albedo fillcode = 0 readcode = 0   # filled from the land-use table",
        "$inputdir//surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0   # water on the fields' surface",
    ] + ([] if july else SNOW_GRIDS)
    lines += tables_lines([soil_entry(*e) for e in SOILS])
    lines += radiation_correction("3       # method: slope and exposure" if july else
                                  "2       # method: terrain shading and the corrected temperature")
    lines += evapotranspiration(12 if july else 10)
    lines += INTERCEPTION
    for section, values in SWITCHED_OFF:
        if section != "snow_model" or july:
            lines += ["", "[%s]" % section, "0       # switch"] + values
    lines += SILTING_UP
    if not july:
        lines += SNOW
    lines += ROUTING
    lines += PRECIPITATION_CORRECTION
    lines += ["", "[soil_surface_groundwater_substeps]", "1       # number of sub-steps",
              "", "[ExternalCoupling]", "0       # switch",
              "", "[SpinUp]", "0       # switch"]
    lines += tail_lines()
    return "\n".join(lines) + "\n"


LAST_STEP = "3       # write code: at the last step"
# The Richards soil model of control_soil.ini on the ten 0.1-m layers of the
# soil table: dynamic inner steps, no ponding, drains or interflow, its start
# water table from groundwater_start.asc (read code 2); its grids of soil
# moisture, water table and direct runoff written at the last step.
SOIL_OUTPUTS = [("sb05.asc", "mean water content of the root zone (m3/m3)", 0),
                ("sb1.asc", "soil water of the whole profile (mm)", 3),
                ("root.asc", "root depth", 0), ("theta.stack", "water content of every layer", 3),
                ("hh.stack", "hydraulic heads", 0), ("hgeo.stack", "geodetic heads", 0),
                ("qdown.stack", "fluxes between the layers", 0),
                ("groundwater_start.asc", "water table (m below the surface, negative): read at the start, not written", 0),
                ("gwtheta.asc", "water content at the water table", 0), ("gwn.asc", "groundwater recharge", 0),
                ("gwlevel.asc", "layer of the water table", 0), ("qdrain.asc", "drainage", 0),
                ("satt.asc", "saturated cells", 0), ("infex.asc", "infiltration excess", 0),
                ("qd.asc", "direct runoff", 3), ("qi.asc", "interflow", 0), ("baseflow.asc", "baseflow", 0),
                ("gwin.asc", "river infiltration", 0), ("gwex.asc", "river exfiltration", 0),
                ("pond.asc", "ponded water", 0), ("uprise.asc", "capillary rise", 0),
                ("percol.asc", "percolation", 0), ("macro.asc", "macropore infiltration", 0),
                ("irrig.asc", "irrigation", 0)]
SOIL_STATISTICS = [("qdrain", 0), ("gwstand", 2001), ("gwn", 2001), ("sb_1", 2001), ("sb_2", 2001), ("root", 0),
                   ("infex", 2001), ("pond", 0), ("qd", 2001), ("qi", 2001), ("qb", 2001), ("qg", 2001),
                   ("gwin", 0), ("gwex", 0), ("macro", 2001), ("infilt", 2001)]
# Per subbasin 1..4: storage constants of direct runoff and interflow (h), no
# channel network for interflow, the lateral storage constant, the reduction
# of the baseflow and no snow runoff.
SOIL_SUBBASINS = [("1 2 3 4", "subbasin codes"), ("3 2 2 2", "kelsqd (h)"), ("10 10 10 10", "kelsqi (h)"),
                  ("0 0 0 0", "channel network density: no interflow"), ("1 1 1 1", "kelsqlat"),
                  ("0.05 0.05 0.05 0.05", "QB-Red.Faktor"), ("0 0 0 0", "SnowRunoff_fraction")]


def soil_model_section():
    lines = ["", "[unsatzon_model]", "1       # switch", STEP, "3       # method: dynamic inner steps",
             "0       # surface water interaction", "0       # pond parameter", "0       # drainage parameter",
             "0       # clay parameter", "1e-8    # k_sat for clay (m/s)",
             "2       # ini_gw_level (not used with read code 2)"]
    lines += ["%s.sta %d   # statistic per subbasin%s" % (n, code, ", every step" if code else ": none")
              for n, code in SOIL_STATISTICS]
    for name, what, code in SOIL_OUTPUTS:
        lines += ["%s   # %s" % (name, what), "%d       # write code" % code]
    lines += ["0 0     # no control point", "qbottom.txt     # control point detail files", "theta.txt",
              "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"]
    lines += ["%s   # %s" % p for p in SOIL_SUBBASINS]
    lines += ["2       # read code: the start water table from groundwater_start.asc",
              "storage.ftz   # storage content file",
              "300     # minimum dynamic time step in seconds",
              "substeps.sta 0   # statistics of the inner steps", "substeps.asc        # their grid",
              "0                   # its write code"]
    return lines


# Irrigation of the soil model's example: type 1 starts where the root zone is
# drier than a suction of 0.8 m and fills it up to a suction of 0.3 m, from the
# rivers of the discharge routing.
IRRIGATION = ["", "[irrigation]", "1       # switch", STEP,
              "irrig_gw.sta 2001   # statistic of the irrigation from groundwater per subbasin, every step",
              "irrig_sw.sta 2001   # statistic of the irrigation from surface water per subbasin, every step",
              "", "[irrigation_table]", "1       # number of irrigation types",
              "1 irrigated_grassland 3 2 0.8 0.3   # code, name, method (3: soil moisture), origin (2: surface "
              "water), suction at the start and at the end (m)"]


def soil_control_file(cells):
    description = [
        "# Example basin with the Richards soil model (tarnwellrzo64, tarnwellmpi64): the valley of control.ini,",
        "# %d cells of 100 m in four subbasins, over five hourly summer days from 15 July on: clear days and a"
        % cells,
        "# thunderstorm on the second afternoon. Penman-Monteith evapotranspiration from the interpolated weather,",
        "# the soil model on ten layers (dynamic inner steps, its start water table shallow on the valley floor),",
        "# the runoff through the flow-time zones and the river network of the discharge routing, and the",
        "# irrigation of the lower reach's grassland from its river. Written by make_basin.py.",
    ]
    suffix = SUMMER["suffix"]
    meteo = temperature_and_precipitation(suffix, (LAST_STEP, LAST_STEP))
    meteo += [(name, 1, "%s%s.txt" % (name, suffix), "none  # no regression file", 0, None) for name in WEATHER]
    lines = head_lines(description, SUMMER, SUMMER["days"], meteo)
    lines += [
        "",
        "[standard_grids]",
        "6       # number of standard grids",
        "$inputdir//landuse.asc landuse fillcode = 0 readcode = 1",
        "$inputdir//soil.asc soil_types fillcode = 0 readcode = 1",
        "$inputdir//albedo.asc albedo fillcode = 0 readcode = 0   # filled from the land-use table",
        "$inputdir//zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1   # the subbasins of the soil model",
        "$inputdir//flowtimes.asc flow_times fillcode = 0 readcode = 1   # travel times out of the subbasin (s)",
        "$inputdir//irrigation.asc irrigation_codes fillcode = 0 readcode = 1   # irrigation types (0: none)",
    ]
    lines += tables_lines([soil_entry(*e) for e in SOILS])
    lines += ["", "[radiation_correction]", "0       # switch", STEP]
    lines += evapotranspiration(0, "2001   # the real evapotranspiration per subbasin, every step")
    for section in ("interception_model", "snow_model"):
        lines += ["", "[%s]" % section, "0       # switch", STEP]
    lines += IRRIGATION
    lines += soil_model_section()
    for section in ("SiltingUpModel", "SurfaceRoutingModel", "groundwater_flow"):
        lines += ["", "[%s]" % section, "0       # switch", STEP]
    # No observed discharge for the summer days.
    routing = ["1       # switch" if l.startswith("0       # switch") else
               "none             # no observed discharge" if l.startswith("observed.txt") else l for l in ROUTING]
    lines += routing
    lines += ["", "[precipitation_correction]", "0       # do_it", "1.0", "1.0", "0.0", "1.0", "0.0"]
    lines += ["", "[soil_surface_groundwater_substeps]", "1       # number of sub-steps",
              "", "[ExternalCoupling]", "0       # switch",
              "", "[SpinUp]", "0       # switch"]
    lines += tail_lines()
    return "\n".join(lines) + "\n"


# The TOPMODEL soil model: one column per subbasin 1..4 (headwater, north and
# south slopes of the middle reach, lower reach).
TOPMODEL_PARAMETERS = [
    ("0.03 0.025 0.025 0.02", "m: recession parameter of the saturated zone (m)"),
    ("1e-6 1e-6 1.5e-6 2e-6", "Tkorr: transmissivity scaling of the saturated zone"),
    ("0.1 0.1 0.1 0.1", "Kkorr: conductivity scaling of the unsaturated zone"),
    ("2 2 1.5 1", "k_ELS_QD: storage constant of direct runoff (h)"),
    ("20 20 15 15", "SHmax: maximum interflow storage (mm)"),
    ("8 8 6 6", "k_ELS_QI: storage constant of interflow (h)"),
    ("48 48 48 48", "k_ELS_QBB: storage constant of delayed baseflow (h), unused with method 1"),
    ("0.01 0.01 0.01 0.01", "alpha: delayed baseflow (mm/h), unused with method 1"),
    ("0 0 0 0", "QBBini: start content of the delayed baseflow store (mm), unused with method 1"),
    ("0 0 0 0", "SUZini: start content of the interflow store (mm)"),
    ("0.3 0.3 0.25 0.2", "SDini: start saturation deficit (share of the available soil moisture)"),
    ("10 10 10 10", "Pgrenz: water input above which macropores feed the unsaturated zone (mm/h)"),
    ("0.2 0.2 0.2 0.2", "Rrueck: reinfiltrating fraction"),
    ("0 0 0 0", "QDsnow: share of the input under snow that runs off directly"),
]


def topmodel_soil_section():
    lines = ["", "[soil_model]", "1       # switch", STEP, "1       # method (2: delayed baseflow store)"]
    for name, what in (("sd", "saturation deficit"), ("suz", "unsaturated zone"), ("sif", "interflow store"),
                       ("sbia", "filling of the inactive field capacity"), ("nfkia", "inactive field capacity"),
                       ("ssp", "saturated share of the root zone"), ("qd", "direct runoff"), ("qi", "interflow")):
        lines += ["%s.asc   # %s (mm)" % (name, what), LAST_STEP]
    lines.append("peakflow.asc   # peak direct runoff, written at the end")
    lines += ["%s.sta 2001   # statistic of %s per subbasin, every step" % (name, what)
              for name, what in (("qd", "direct runoff"), ("qi", "interflow and baseflow"), ("qb", "baseflow"),
                                 ("qbb", "delayed baseflow"), ("qg", "total runoff"), ("sb", "soil storage"),
                                 ("suz", "the unsaturated zone"), ("sif", "the interflow store"),
                                 ("sd", "the mean saturation deficit"))]
    lines.append("1 2 3 4   # subbasin codes")
    lines += ["%s   # %s" % p for p in TOPMODEL_PARAMETERS]
    lines += ["0       # read control parameter for storage grids (0: start from the parameters)",
              "storage.ftz   # name of the storage content file"]
    return lines


# The infiltration model: ponding by a Green-Ampt capacity; of the water above
# it a share P seeps through macropores, the rest runs off directly.
TOPMODEL_INFILTRATION = ["", "[infiltration_model]", "1       # switch", STEP,
                         "infex.asc   # infiltration excess (mm)", "13      # write code: at the last step and the "
                         "sum of the run", "infex.sta 2001   # statistic of the infiltration excess per subbasin",
                         "saturation.asc   # ponded cells (1)", LAST_STEP,
                         "0.3     # share P of the excess that seeps through macropores"]


def topmodel_control_file(cells):
    description = [
        "# Example basin for the TOPMODEL program (tarnwelltco64): the valley of control.ini, %d cells of 100 m"
        % cells,
        "# in four subbasins, over %d days: the shower front and the cloudburst of 1 January, then dry days."
        % TOPMODEL_DAYS,
        "# The TOPMODEL soil model with its topographic index ln(a/tan b) and flow travel times (both derived",
        "# from the elevation model by make_basin.py), the infiltration model, and the discharge routing",
        "# through the river network with an observed-discharge file. Written by make_basin.py.",
    ]
    meteo = temperature_and_precipitation("", (LAST_STEP, "13      # write code: at the last step and the "
                                                          "sum of the run"))
    lines = head_lines(description, JANUARY, TOPMODEL_DAYS, meteo)
    lines += [
        "",
        "[standard_grids]",
        "8       # number of standard grids",
        "$inputdir//landuse.asc landuse fillcode = 0 readcode = 1",
        "$inputdir//soil.asc soil_types fillcode = 0 readcode = 1",
        "$inputdir//albedo.asc albedo fillcode = 0 readcode = 0   # filled from the land-use table",
        "$inputdir//topindex.asc topographic_faktor fillcode = 0 readcode = 1",
        "$inputdir//flowtimes.asc flow_times fillcode = 0 readcode = 1   # travel times to the outlet (s)",
        "$inputdir//zones.asc zonegrid_soilmodel fillcode = 0 readcode = 1",
        "sb.asc soil_storage fillcode = 0 readcode = 0 defaultValue = 0.6 writecode = 3   # relative soil storage",
        "nfk.asc available_soil_moisture fillcode = 0 readcode = 0 defaultValue = 150 writecode = 3   # mm",
    ]
    lines += tables_lines([topmodel_soil_entry(e) for e in SOILS])
    for section in ("radiation_correction", "evapotranspiration", "snow_model", "interception_model"):
        lines += ["", "[%s]" % section, "0       # switch", STEP]
    lines += topmodel_soil_section()
    lines += TOPMODEL_INFILTRATION
    # The TOPMODEL valley routes through the channels alone: no retention basin, no abstraction.
    plain = [l for l in ROUTING[3:ROUTING.index("", 1)] if not l.startswith((" SP ", " AL "))]
    lines += ["", "[routing_model]", "1       # switch"] + plain
    lines += PRECIPITATION_CORRECTION
    lines += tail_lines()
    return "\n".join(lines) + "\n"


# The glacier variant: the cells of the headwater (subbasin 1) above GLACIER_LINE m carry ice, one
# glacier per valley side; [ice_firn] with the dynamic temperature-index method 11.
GLACIER_LINE = 700.0
ICE_FIRN = ["", "[ice_firn]", "11      # Glacier-Method: dynamic, temperature index",
            "6.0     # DDFice (mm per deg C and day)", "4.0     # DDFfirn", "3.0     # DDFsnow",
            "0.5     # MF", "1.0     # Aice_min", "1.5     # Aice_max", "0.5     # Asnow_min", "1.0     # Asnow_max",
            "200     # kice_els (h)", "300     # kfirn_els (h)", "20      # ksnow_els (h)",
            "0       # initial Qice_els", "0       # initial Qfirn_els", "0       # initial Qsnow_els",
            "meltfirn.asc   # firn melt", "0       # write code", "qfirn.sta 2001",
            "meltice.asc    # ice melt", "0       # write code", "qice.sta 2001", "qglac.sta 2001",
            "qsnowglac.sta 2001", "0       # read code of the glacier state grids: cold start",
            "3 2500 0.1   # firn_levels, firn_base, deltafirnper100m", "30 9    # GMBEvalDay, GMBEvalMonth",
            "28.5 1.36 2 0   # VAscaling, VAexponent, numElevBands, extraWeightFactorBand0",
            "firn.stk       # firn stack", "0       # write code", "firnwe.sta 2001",
            "gmb.asc        # glacier mass balance", "0       # write code",
            "gmbold.asc     # glacier mass balance, old reference", "0       # write code",
            "gmb1.sta 2001", "gmb2.sta 2001", "1.0     # global debris scaling factor",
            "snowwithoutglacier.sta 2001",
            "solidglac.asc", "0       # write code", "liquidglac.asc", "0       # write code",
            "totalglac.asc", "0       # write code", "meltglac.asc", "0       # write code",
            "surftempglac.asc", "0       # write code", "snowtempglac.asc", "0       # write code",
            "evapglac.asc", "0       # write code",
            "1000 0.25   # maxSnowPackToCreateGlacier, relSizeNewGlacier"]


def glacier_grids(dem, zones):
    """Glacierized fractions and glacier codes of the headwater cells above the glacier line."""
    fractions = [[ND] * NCOLS for _ in range(NROWS)]
    codes = [[ND] * NCOLS for _ in range(NROWS)]
    for r in range(NROWS):
        for c in range(NCOLS):
            if zones[r][c] == ND:
                continue
            fractions[r][c] = 0.0
            if zones[r][c] == 1 and dem[r][c] > GLACIER_LINE:
                fractions[r][c] = round(min(1.0, (dem[r][c] - GLACIER_LINE) / 60.0 + 0.2), 2)
                codes[r][c] = 1 if r < river_row(c) else 2
    return fractions, codes


def glacier_variant(out):
    """The example with glaciers: control_glacier.ini and its two grids, written into out."""
    os.makedirs(out, exist_ok=True)
    dem, zones, _, _ = build()
    fractions, codes = glacier_grids(dem, zones)
    text = control_file(sum(v != ND for row in zones for v in row))
    text = text.replace("9       # number of standard grids",
                        "11      # number of standard grids\n"
                        "$inputdir//glacierized.asc GlacierizedCells fillcode = 0 readcode = 1   # ice share\n"
                        "$inputdir//glaciercodes.asc GlacierCodes fillcode = 0 readcode = 1   # glacier ids")
    text = text.replace("\n[routing_model]", "\n".join(ICE_FIRN) + "\n\n[routing_model]", 1)
    # the silting-up model does not run beside glaciers
    text = text.replace("[SiltingUpModel]\n1       # switch", "[SiltingUpModel]\n0       # switch (off beside glaciers)", 1)
    # The yearly update runs in the step that ends at midnight of the evaluation date, here 1 January,
    # the variant's day; its stations hold the hours from 0 o'clock on, stamped 1..24.
    text = text.replace("30 9    # GMBEvalDay, GMBEvalMonth", "1 1     # GMBEvalDay, GMBEvalMonth", 1)
    day = dict(JANUARY, days=1)
    files = {"control_glacier.ini": text, "glacierized.asc": ascii_grid(fractions, "%.2f"),
             "glaciercodes.asc": ascii_grid(codes, "%d")}
    weather = (("temperature", "air temperature (deg C)", TEMPERATURE_STATIONS, temperature),
               ("precipitation", "precipitation (mm)", PRECIPITATION_STATIONS, precipitation),
               ("wind_speed", "wind speed (m/s)", WEATHER_STATIONS, wind(JANUARY)),
               ("global_radiation", "global radiation (Wh/m2 per hour)", WEATHER_STATIONS, global_radiation(JANUARY)),
               ("air_humidity", "relative air humidity (1/1)", WEATHER_STATIONS, humidity(JANUARY)))
    for name, title, stations, value in weather:
        text = text.replace("//%s.txt" % name, "//%s_glacier.txt" % name)
        files["%s_glacier.txt" % name] = station_file(title, stations, value, day, first_stamp=1)
    files["control_glacier.ini"] = text
    for name, content in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(content)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--glacier":
        glacier_variant(sys.argv[2])
        return
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    dem, zones, landuse, soil = build()
    cells = sum(v != ND for row in zones for v in row)
    topographic_index, flow_times = topmodel_grids(dem, zones)
    water_table, irrigation = soil_model_grids(zones, landuse)
    files = {"dem.asc": ascii_grid(dem, "%.1f"), "zones.asc": ascii_grid(zones, "%d"),
             "landuse.asc": ascii_grid(landuse, "%d"), "soil.asc": ascii_grid(soil, "%d"),
             "topindex.asc": ascii_grid(topographic_index, "%.3f"), "flowtimes.asc": ascii_grid(flow_times, "%.0f"),
             "control.ini": control_file(cells), "control_july.ini": control_file(cells, JULY),
             "control_topmodel.ini": topmodel_control_file(cells), "control_soil.ini": soil_control_file(cells),
             "groundwater_start.asc": ascii_grid(water_table, "%.2f"), "irrigation.asc": ascii_grid(irrigation, "%d"),
             "temperature_summer.txt": station_file("air temperature (deg C)", TEMPERATURE_STATIONS,
                                                    july_temperature, SUMMER),
             "precipitation_summer.txt": station_file("precipitation (mm)", PRECIPITATION_STATIONS, summer_storm,
                                                      SUMMER),
             "temperature.txt": station_file("air temperature (deg C)", TEMPERATURE_STATIONS, temperature),
             "precipitation.txt": station_file("precipitation (mm)", PRECIPITATION_STATIONS, precipitation),
             "temperature_july.txt": station_file("air temperature (deg C)", TEMPERATURE_STATIONS, july_temperature,
                                                  JULY),
             "precipitation_july.txt": station_file("precipitation (mm)", PRECIPITATION_STATIONS, dry, JULY),
             "observed.txt": observed_file()}
    for season in (JANUARY, JULY, SUMMER):
        for name, title, value in (("wind_speed", "wind speed (m/s)", wind(season)),
                                   ("global_radiation", "global radiation (Wh/m2 per hour)", global_radiation(season)),
                                   ("air_humidity", "relative air humidity (1/1)", humidity(season))):
            files["%s%s.txt" % (name, season["suffix"])] = station_file(title, WEATHER_STATIONS, value, season)
    for k, grid in enumerate(slide_fractions(dem, zones)):
        files["slidefraction%d.asc" % (k + 1)] = ascii_grid(grid, "%.4f")
    for name, text in files.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
    print("%d cells inside the basin written to %s" % (cells, out))


if __name__ == "__main__":
    main()
