"""A small basin for the groundwater model, written into a test directory:
the grids of two aquifer layers (thickness, conductivities, storage, fixed
heads and inflows, leakage), the soil model's grids as standard grids (water
table distance, recharge, baseflow) and a control file whose other sub-models
are switched off. basin() gives the cell values; write_basin() writes them."""

import os

from tarnwell_e2e import FIXTURES, ND, read_text, write_text

CELL = 100.0
# The soil column of the soil table below (10 layers of 0.1 m, scaled by 10):
# the thickness of aquifer layer 1.
SOIL_THICKNESS = 10.0


def ascii_grid(rows, nodata=ND, head=None):
    """An ASCII grid of the rows; head: the six header lines (by default those of the test rasters)."""
    ncols = len(rows[0])
    head = head or "ncols %d\nnrows %d\nxllcorner 3500000\nyllcorner 5500000\ncellsize %g\nNODATA_value %g\n" % (
        ncols, len(rows), CELL, nodata)
    return head + "".join(" ".join("%.17g" % v for v in row) + "\n" for row in rows)


def full(nrows, ncols, value):
    return [[value] * ncols for _ in range(nrows)]


class Basin:
    """The cell values of a test basin (rows top to bottom)."""

    def __init__(self, nrows=6, ncols=9, layers=2):
        self.nrows, self.ncols, self.layers = nrows, ncols, layers
        self.zones = full(nrows, ncols, 1)
        for r in range(nrows):
            for c in range(ncols // 2, ncols):
                self.zones[r][c] = 2
        self.zones[0][0] = ND
        self.zones[nrows - 1][ncols - 1] = ND
        self.dem = [[100.0 - 0.5 * c - 0.2 * r for c in range(ncols)] for r in range(nrows)]
        self.distance = full(nrows, ncols, 0.5)  # water table above the surface: confined
        self.thickness = {l: full(nrows, ncols, 20.0) for l in range(1, layers + 1)}
        self.kx = {l: [[1e-4 * (1 + 0.1 * ((r + c) % 3)) for c in range(ncols)] for r in range(nrows)]
                   for l in range(1, layers + 1)}
        self.ky = {l: [[8e-5 * (1 + 0.1 * ((r * c) % 4)) for c in range(ncols)] for r in range(nrows)]
                   for l in range(1, layers + 1)}
        self.storage = {l: full(nrows, ncols, 0.1) for l in range(1, layers + 1)}
        self.fixh = {l: full(nrows, ncols, ND) for l in range(1, layers + 1)}
        self.fixq = {l: full(nrows, ncols, ND) for l in range(1, layers + 1)}
        self.kolmation = {l: full(nrows, ncols, 1e-7) for l in range(1, layers)}
        # the outlet strip: fixed heads in the last column of every layer
        for l in range(1, layers + 1):
            for r in range(nrows - 1):
                self.fixh[l][r][ncols - 1] = 90.0
        # one pumping cell in the lowest layer
        if nrows > 2 and ncols > 3:
            self.fixq[layers][2][3] = -2e-6


TEMPERATURE = """[temperature]
1       # method
$inputdir//temperature.txt   # station file
none    # method parameters
temperature.asc   # result grid
0       # write code
1.0     # scaling factor
temperature.sta 0   # no statistic
9999    # nodata value
2.0     # idw weight
0.5     # fraction of idw
5000    # maximum distance (m)
0       # slope of the anisotropy ellipse
1.0     # anisotropy b/a
-100    # lower limit
-100    # lower replacement
1000    # upper limit
1000    # upper replacement
0       # scenarios
"""


def groundwater_section(basin, method=1, maxiter=200, maxerror=1e-9, alpha=1.0, sor=1.0, control="0 0",
                        pond=None, heads_code=1, flux_code=1, balance_code=2, switch=1, step=60):
    lines = ["[groundwater_flow]", "%d       # switch" % switch, "%d      # time step in minutes" % step,
             "%d       # method" % method, "%d     # maxiter" % maxiter, "%g   # maxerror_allowed" % maxerror,
             "%g       # alpha" % alpha, "%g       # sor-parameter" % sor, "0       # grid read parameter",
             "%d       # number of layers" % basin.layers, "%s     # control_row/column" % control,
             "gwcontrol.txt   # control point file"]
    if pond is not None:
        lines.append(pond)
    for l in range(1, basin.layers + 1):
        lines += ["heads%d.grd   # heads" % l, "%d   # write code" % heads_code,
                  "flowx%d.grd   # x" % l, "%d   # write code" % flux_code,
                  "flowy%d.grd   # y" % l, "%d   # write code" % flux_code,
                  "balance%d.grd   # balance" % l, "%d   # write code" % balance_code]
    return "\n".join(lines) + "\n"


LAYER_STEMS = ("aquifer_thickness_", "gw_k_x_", "gw_k_y_", "gw_storage_coeff_", "gw_boundary_fix_h_",
               "gw_boundary_fix_q_")


def layer_grid_lines(layers):
    """The standard-grid lines of the aquifer layers' grids, each read from <identifier>.asc."""
    names = []
    for l in range(1, layers + 1):
        names += ["%s%d" % (stem, l) for stem in LAYER_STEMS]
        if l < layers:
            names.append("gw_kolmation_%d" % l)
    return ["$inputdir//%s.asc %s fillcode = 0 readcode = 1" % (n, n) for n in names]


def add_layer_grids(directory, basin, head=None):
    """Writes the grids of the aquifer layers (head: their header lines); returns their standard-grid lines."""
    for l in range(1, basin.layers + 1):
        values = (basin.thickness[l], basin.kx[l], basin.ky[l], basin.storage[l], basin.fixh[l], basin.fixq[l])
        grids = [("%s%d" % (stem, l), v) for stem, v in zip(LAYER_STEMS, values)]
        if l < basin.layers:
            grids.append(("gw_kolmation_%d" % l, basin.kolmation[l]))
        for name, rows in grids:
            write_text(os.path.join(directory, name + ".asc"), ascii_grid(rows, head=head))
    return layer_grid_lines(basin.layers)


def write_basin(directory, basin, section=None, substeps=1, hours=4, double_grids=True):
    """Writes the grids and control.ini of the basin into directory; the soil
    model's grids are standard grids."""
    grids = [("zones", basin.zones), ("dem", basin.dem), ("soil", full(basin.nrows, basin.ncols, 1)),
             ("gwdist", basin.distance), ("zeros", full(basin.nrows, basin.ncols, 0.0))]
    standard = ["$inputdir//soil.asc soil_types fillcode = 0 readcode = 1",
                "$inputdir//gwdist.asc groundwater_distance fillcode = 0 readcode = 1",
                "$inputdir//zeros.asc groundwater_recharge fillcode = 0 readcode = 1",
                "$inputdir//zeros.asc baseflow fillcode = 0 readcode = 1"]
    standard += add_layer_grids(directory, basin)
    for name, values in grids:
        write_text(os.path.join(directory, name + ".asc"), ascii_grid(values))

    text = read_text(os.path.join(FIXTURES, "basic", "control.ini"))
    text = text.replace("WriteAsciiGrids = 1", "WriteAsciiGrids = %d" % (0 if double_grids else 1))
    text = text.replace("WriteDoubleGrids = 0", "WriteDoubleGrids = %d" % (1 if double_grids else 0))
    text = text.replace("24      # end hour\n31      # end day\n12      # end month",
                        "%d       # end hour\n1       # end day\n1       # end month" % hours)
    # one meteorological input gives the steps of the model time
    stations = ["YY MM DD HH 100.0", "YY MM DD HH 3500450.0", "YY MM DD HH 5500300.0", "YY MM DD HH st_1"]
    stations += ["2001 1 1 %d 1.0" % h for h in range(0, hours + 1)]
    write_text(os.path.join(directory, "temperature.txt"), "air temperature\n" + "\n".join(stations) + "\n")
    text = text.replace("[meteo_data_count]\n0       # number of meteorological inputs\n\n[meteo_names]\nnone",
                        "[meteo_data_count]\n1       # number of meteorological inputs\n\n[meteo_names]\n"
                        "temperature\n\n" + TEMPERATURE)
    text = text.replace("[standard_grids]\n0       # number of standard grids",
                        "[standard_grids]\n%d      # number of standard grids\n%s" % (len(standard),
                                                                                     "\n".join(standard)))
    text = text.replace("[soil_table]\n0       # number of soil types",
                        "[soil_table]\n1       # number of soil types\n"
                        "1 loam {method = MultipleHorizons; layers = 2 3 5; ksat = 2e-05 5e-06 1e-06; "
                        "theta_sat = 0.45 0.42; theta_res = 0.06; alpha = 2; Par_n = 1.5; thickness = 0.1; "
                        "ThicknessScaling = 10; }")
    text = text.replace("[groundwater_flow]\n0       # switch\n60      # time step in minutes\n",
                        section if section is not None else groundwater_section(basin))
    text = text.replace("[soil_surface_groundwater_substeps]\n1 ",
                        "[soil_surface_groundwater_substeps]\n%d " % substeps)
    write_text(os.path.join(directory, "control.ini"), text)
