// The program's error codes and exit words, named by meaning.
//
// A failure is logged as a "FATAL: " entry and thrown as one of these ints;
// constructors return it through their error out-parameter, the application
// throws it on and the top-level handler ends the process with it (the MPI
// programs abort all processes with it). docs/error-codes.md lists them for
// users.
//
// One number may mean different things in different parts of the model (12 is
// a full grid table and also a missing "albedo" grid). Each meaning has its own
// name here, with the same value; the comment then says which other names share
// the number.
#pragma once

// ---------------------------------------------------------------- exit words
inline constexpr int kExitNormal = 0;              // normal end of every control file
inline constexpr int kUsageError = 2;              // no control file on the command line
inline constexpr int kExitStopWithoutSaving = 98;  // Ctrl-C menu or semaphore wait answered 2: stop at once
inline constexpr int kExitFinished = 99;           // a finish command was carried out (the run's last word)
// SIGTERM or SIGHUP ended the run (a batch system at the job's time limit, a
// closed terminal): 128 plus the signal number, as a shell reports a process
// ended by that signal (129 SIGHUP, 143 SIGTERM).
inline constexpr int kExitSignalBase = 128;

// ---------------------------------------------------------------- memory and unexpected failures
// A matrix, stack or array allocation with its own FATAL text ("too long matrix
// rows", "memory allocation error 1 in matrix()", the grid table, stack row 0
// of the re-infiltration). Shares 1 with
// kStatisticSetupFailed, kRecessionNotPositive and kUnknownException.
inline constexpr int kAllocationFailed = 1;
// Any other memory error: memory_handling::MemoryError, an allocation sized by
// a count of the control file (the routing's tables and flow arrays), and an
// allocation that fails anywhere else, inside or outside a parallel loop or in
// a constructor that tells it from other exceptions (modelobject::MemoryErrorCode).
inline constexpr int kMemoryError = 81;
// An exception that is not an int code reaching the top level or leaving a
// parallel loop. Shares 1 with kAllocationFailed.
inline constexpr int kUnknownException = 1;
// An exception that is not an int code inside a model object's constructor.
inline constexpr int kOtherException = 103;

// ---------------------------------------------------------------- log and diagnostics
inline constexpr int kDiagFileUnusable = 320;  // the diagnostics file cannot be opened, nor its fallback
inline constexpr int kLogFileOpenError = 5;    // "modell_%d.log", "modell.log" or an iteration log cannot be opened

// ---------------------------------------------------------------- control file and readers
inline constexpr int kControlFileError = 17;      // section or value missing or unreadable, undefined symbol
inline constexpr int kControlFileOpenError = 28;  // the control file (or its compiled copy) cannot be opened
// A semaphore or statistics file for the coupled model cannot be created.
// Shares 28 with kControlFileOpenError.
inline constexpr int kCouplingFileCreateError = 28;
// A statistics file for the coupled model cannot be closed. Shares 11 with kControlFileCloseError.
inline constexpr int kCouplingFileCloseError = 11;
inline constexpr int kControlFileCloseError = 11;         // the control file cannot be closed
inline constexpr int kCouplingControlFileOpenError = 14;  // the coupling set-up cannot open the control file
inline constexpr int kWriteError = 18;  // a write failed (modelobject::WriteError, grids, stacks, MPI messages)
inline constexpr int kReadError = 19;   // a read failed (modelobject::ReadError, station lines, MPI messages)
// "MpiSpeedFactor.dat" names a directory, a FIFO or a device. Shares 19 with kReadError.
inline constexpr int kSpeedFileUnreadable = 19;

// ---------------------------------------------------------------- table of named grids
inline constexpr int kGridTableFull = 12;  // no free entry below 1000 in the table of named grids
// The vegetation parameter grids need the grid "albedo". Shares 12 with kGridTableFull.
inline constexpr int kAlbedoGridMissing = 12;
inline constexpr int kGridNotFound = 33;  // a required grid is not in the table (GetGrid, GetGridOneOf3/4)

// ---------------------------------------------------------------- sub-model base, zones and regions
inline constexpr int kStepShorterThanMinToIntEnd = 63;  // a module's time step is shorter than min_to_int_end
// A zone code outside 0..32767, or a region code outside 1..32767.
inline constexpr int kInvalidZoneCode = 3;
// More than 16000 zones, more than 10000 subbasins of a module, or more than 30 regions.
inline constexpr int kTooManyZones = 4;
inline constexpr int kNoValidZoneCell = 7;  // every cell of the zone grid is nodata (or their weight is 0)

// ---------------------------------------------------------------- grid and stack files
inline constexpr int kGridOpenError = 21;         // a grid or stack file cannot be opened
inline constexpr int kGridFormatError = 22;       // unknown format, unreadable header or value, no matrix given
inline constexpr int kGridCloseError = 23;        // a grid or stack file cannot be closed after reading
inline constexpr int kGridGeometryMismatch = 24;  // the file's geometry differs from the model grid
inline constexpr int kGridHoleTooLarge = 25;      // a missing cell has no valid cell within ten rings
inline constexpr int kGridCreateError = 26;  // an output grid or stack cannot be created (any netCDF write error)
// netCDF input: no variable name, variable not in the file, a library error.
// Shares 26 with kGridCreateError.
inline constexpr int kNetcdfReadError = 26;
inline constexpr int kGridWriteCloseError = 27;  // an output grid or stack cannot be closed
// A netCDF input name without "<" or ">". Shares 50 with kStationFileCloseError.
inline constexpr int kNetcdfNameError = 50;
inline constexpr int kTooManyNetcdfFiles = 1100;  // a 201st netCDF file would have to stay open
inline constexpr int kStackLevelMismatch = 13;    // a stack read has another level count than the model needs

// ---------------------------------------------------------------- statistics and time-series tables
inline constexpr int kStatisticSetupFailed =
    1;                                          // an output-list code without a zone; shares 1 with kAllocationFailed
inline constexpr int kStatFileOpenError = 15;   // a statistics table cannot be opened
inline constexpr int kStatFileCloseError = 16;  // a statistics table cannot be closed
inline constexpr int kTimeSeriesLineError = 201;      // a stream failure while taking the first data row
inline constexpr int kTimeSeriesPositionError = 202;  // a stream failure at the first data row's position

// ---------------------------------------------------------------- division among processes and exchanges
inline constexpr int kTooManyStrips = 120;      // a row's strip pairs do not fit into its columns
inline constexpr int kNoLevelCount = 1010;      // MPIScatterStack without a grid index and without a level count
// A division that leaves a process without cells or overfills a row's list of
// strips, or a raster whose row tags would reach the reserved MPI tags.
inline constexpr int kDivisionRejected = 1013;

// ---------------------------------------------------------------- set-up object
inline constexpr int kOutputListOrder = 97;  // the codes of [output_list] are not strictly ascending
inline constexpr int kCellSizeZero = 66;     // a cell size of 0 in "CellSizeX" or "CellSizeY"
// A land-use code of the grid without an entry in the land-use table (no
// multilayer table). Shares 31 with kIrrigationCodeUnknown.
inline constexpr int kLandUseCodeUnknown = 31;
// An irrigation code of the grid without an entry in the irrigation table. Shares 31 with kLandUseCodeUnknown.
inline constexpr int kIrrigationCodeUnknown = 31;
inline constexpr int kSoilCodeUnknown = 32;         // a soil code of the grid without a soil-table entry
inline constexpr int kMultilayerCodeUnknown = 311;  // a land-use code without an entry in the multilayer table
inline constexpr int kLayerLandUseCodeUnknown =
    312;                                         // a layer code of the multilayer table not in the land-use table
inline constexpr int kHruGridMissing = 1030;     // case B of the response units without "HydrologicResponseUnits"
inline constexpr int kTooManyHruClasses = 1031;  // a response-unit class of 10000 or more
// A cell's hydrologic response unit is none with a master cell in the unit
// list (the sub-models that copy masters), or a cell of the basin has no value
// in the first classifying grid (the set-up). Shares 1030 with kHruGridMissing.
inline constexpr int kHruWithoutMaster = 1030;
inline constexpr int kTracerLineError = 56;  // a line of [substance_transport] cannot be read
inline constexpr int kTooManyTracers = 58;   // more than 9 tracers
inline constexpr int kSameTracerName = 59;   // two tracers share the first three characters of their names

// ---------------------------------------------------------------- external coupling
// A bad mode letter, or an incomplete grid or statistics entry of
// [ExternalCoupling]. Shares 10 with kSubbasinTableError, kMinStepMissing,
// kEvapotranspirationSetting and kInvalidFlowPathMethod.
inline constexpr int kCouplingEntryError = 10;
inline constexpr int kCouplingInputReadError = 1001;     // an input grid cannot be read, or the semaphore not deleted
inline constexpr int kCouplingInputRenameError = 1002;   // an input grid file cannot be renamed or deleted
inline constexpr int kCouplingInputGridMissing = 1003;   // no grid has the internal name of an input grid
inline constexpr int kCouplingOutputGridMissing = 1004;  // no grid has the internal name of an output grid
inline constexpr int kCouplingStatisticMissing = 1005;   // no statistic matches an entity name

// ---------------------------------------------------------------- model application and time loop
inline constexpr int kInvalidDumpOption = 1061;        // "-dumpmode:" followed by anything but a count
inline constexpr int kPreSpinUpNoTemperature = 1035;   // pre-spin-up without a first input named "temperature"
inline constexpr int kFloatingPointTrap = 136;         // a floating-point trap that cannot be resumed
// A result grid, table value or model state that is not a finite number (NaN or
// infinite), found by a writer or a model step (app/finite.h).
inline constexpr int kNonFiniteResult = 160;

// ---------------------------------------------------------------- special output
inline constexpr int kSpecialOutputKeyMissing = 104;    // a key of [special_output] missing, or a block not closed
inline constexpr int kCoordinateCountMismatch = 1006;   // an entity's X and Y coordinate counts differ
inline constexpr int kLevelCountMismatch = 1007;        // an entity's level count differs from its point count
// numfiles of [special_output] below 0. Shares 104 with kSpecialOutputKeyMissing.
inline constexpr int kSpecialOutputCountInvalid = 104;
inline constexpr int kPointOutsideGrid = 1008;          // an entity's point lies outside the grid
inline constexpr int kSpecialOutputCreateError = 1009;  // a special-output table cannot be created
// An output table or detail file cannot be opened for appending or reopened for
// a flush (special output, soil detail and tracer files, groundwater control
// point, reservoir and abstraction tables).
inline constexpr int kAppendOpenError = 65;

// ---------------------------------------------------------------- land-use, soil and irrigation tables
inline constexpr int kDayOfYearRange = 150;      // a day of year outside 0..366 in a look-up by date
inline constexpr int kFixPointRange = 151;       // a fix-point index beyond the fix points
inline constexpr int kAltitudeShiftRange = 152;  // an altitude-shifted fix point outside -1..366
inline constexpr int kMonthRange = 154;          // a month outside 1..12 in the monthly interpolation
// An entry of the land-use, soil or irrigation table cannot be read.
// Shares 29 with kHydraulicConnectionKeyMissing.
inline constexpr int kTableEntryRejected = 29;
// An old one-line soil entry is rejected. Shares 30 with kLayerCountMismatch and kSnowTypeNotBlock.
inline constexpr int kOldSoilLineRejected = 30;
// Soil types (or snow types) with different layer counts. Shares 30 with kOldSoilLineRejected.
inline constexpr int kLayerCountMismatch = 30;
// An entry of [LayeredSnowProperties] not in block syntax. Shares 30 with kOldSoilLineRejected.
inline constexpr int kSnowTypeNotBlock = 30;
inline constexpr int kMultilayerEntryRejected = 110;       // a block of the multilayer land-use table cannot be read
inline constexpr int kMultilayerLayerCountMismatch = 111;  // multilayer land-use types with different layer counts
inline constexpr int kMultilayerLayersKeyMissing = 112;    // a multilayer block without "Landuse_Layers"

// ---------------------------------------------------------------- meteorological inputs
inline constexpr int kScenarioReadError = 48;  // a number of a scenario table cannot be read
// A station-file line without a file name, or a bad method-specific line.
// Shares 49 with kStationFileOpenError.
inline constexpr int kMeteoLineError = 49;
// A station, regression or grid-list file cannot be opened. Shares 49 with kMeteoLineError.
inline constexpr int kStationFileOpenError = 49;
// A station, regression or grid-list file cannot be closed. Shares 50 with kNetcdfNameError.
inline constexpr int kStationFileCloseError = 50;
inline constexpr int kStartDateNotFound = 51;        // the start date is not in a station, list or regression file
inline constexpr int kRecordDateMismatch = 52;       // records of different dates in one step
inline constexpr int kInvalidMethod = 53;            // an interpolation method outside 1..12
inline constexpr int kAnisotropyRange = 54;          // anisotropy slope or ratio out of range
inline constexpr int kSplineColumnsDiffer = 70;      // spline mesh columns of different length
inline constexpr int kSplineEqualNodes = 82;         // two bracketing spline nodes with equal coordinates
inline constexpr int kStationFilesDiffer = 73;       // the station files of one interpolator differ
inline constexpr int kNoRelCellArea = 74;            // no grid "RelCellArea"
inline constexpr int kNoValidGridName = 1050;        // method 9 reads "-9999" before any valid grid name
inline constexpr int kSuperposKeywordMissing = 133;  // "NumberOfEntities" missing in [RegionalSuperposition]
inline constexpr int kSuperposRegionList = 134;      // a superposition entity's region list is wrong
inline constexpr int kSuperposWeights = 135;         // a superposition entity's weights are wrong

// ---------------------------------------------------------------- soil model
inline constexpr int kControlRowRange = 8;     // a control-point row outside 0..rows
inline constexpr int kControlColumnRange = 9;  // a control-point column outside 0..columns
// A per-subbasin parameter block: a code unreadable or of no subbasin, or a
// value unreadable (soil, silting-up, TOPMODEL). Shares 10 with
// kCouplingEntryError, kMinStepMissing, kEvapotranspirationSetting and kInvalidFlowPathMethod.
inline constexpr int kSubbasinTableError = 10;
// The minimum dynamic time step of [unsatzon_model] cannot be read. Shares 10 with kSubbasinTableError.
inline constexpr int kMinStepMissing = 10;
inline constexpr int kInvalidSoilMethod = 91;  // a soil-model method other than 2 and 3
// A river link code without a valid zone. Shares 199 with kAbortAfterDump.
inline constexpr int kInvalidRiverLink = 199;
// A dump written with "-closeAfterDump" (soil, layered snow, water levels). Shares 199 with kInvalidRiverLink.
inline constexpr int kAbortAfterDump = 199;
inline constexpr int kFlowTimesEmpty = 6;            // a subbasin without cells of flow time 1 or more
// A cell's flow time asks for more flow-time zones than a queue holds. Shares 6 with kFlowTimesEmpty.
inline constexpr int kFlowTimeTooLong = 6;
inline constexpr int kFirstFlowZoneEmpty = 61;       // zone 1 of a subbasin's flow times holds no cell
inline constexpr int kArrayNotInitialized = 57;      // Qg, QD, QI or QBb asked for before they were made
inline constexpr int kDetailFileCreateError = 62;    // a control-point detail file cannot be created
inline constexpr int kStorageFileOpenError = 64;     // the storage content file cannot be opened for reading or writing
inline constexpr int kStorageContentMismatch = 71;   // a section missing in the storage file, or a value that differs
// The state found at the start is mixed: a state commit that an earlier run
// left interrupted cannot be completed (a file of its set is missing or not
// the one it wrote). Shares 71 with kStorageContentMismatch.
inline constexpr int kStateSetIncomplete = 71;
// The output directory is held by another run that goes on (its lock file
// "Tarnwell_run.lock" names it), or the state directory by a run that writes
// into it; or the lock's name is taken by something other than a file.
inline constexpr int kOutputDirectoryInUse = 75;
inline constexpr int kRoutingStorageMismatch = 72;   // a value of the routing section of the storage file differs
inline constexpr int kSoilLakeSetting = 215;         // soil model: pond parameter 0, or a lake method other than 1, 2
inline constexpr int kPreSpinUpNoHeat = 1040;        // pre-spin-up without heat transfer or without "temperature"
inline constexpr int kLayeredSnowNeedsHeat = 1041;   // [LayeredSnowModel] without [heat_transfer]
inline constexpr int kReinfiltrationTracers = 1150;  // the in-order re-infiltration with tracers

// ---------------------------------------------------------------- radiation, evapotranspiration, silting-up,
// irrigation An evapotranspiration parameter out of its rules (amplitude fraction, diffuse share, sunshine
// coefficients). Shares 10 with kSubbasinTableError.
inline constexpr int kEvapotranspirationSetting = 10;
// A radiation-correction step split into fewer than one sub-interval. Shares 10 with kSubbasinTableError.
inline constexpr int kRadiationSplitCount = 10;
// Evapotranspiration by HAMON, WENDLING or HAUDE with layered vegetation.
// Shares 44 with kUnknownAbstractionMode.
inline constexpr int kEtLayeredVegetation = 44;
inline constexpr int kEtMonthlyValues = 45;     // fewer than 12 monthly HAMON or HAUDE values
inline constexpr int kEtInputMissing = 46;      // no radiation/sunshine or no humidity input for the method
inline constexpr int kLakeMethodInvalid = 211;  // a lake initialisation method other than 1, 2 (ET and TOPMODEL)
// Silting-up or surface routing with glacier grids present. Shares 2 with kUsageError.
inline constexpr int kGlacierActive = 2;
inline constexpr int kSiltingUpOpenBrace = 400;      // no "{" after "SiltingUpExpressions"
inline constexpr int kSiltingUpCloseBrace = 401;     // no "}" after "SiltingUpExpressions"
inline constexpr int kNoSiltingUpExpressions = 402;  // no block of silting-up expressions
inline constexpr int kSiltingUpStatement = 403;      // a silting-up statement fails to evaluate
inline constexpr int kIrrigationNeedsRouting = 60;   // irrigation without the arrays of the discharge routing

// ---------------------------------------------------------------- snow and glaciers
inline constexpr int kSnowTempLine = 404;           // the snow pack temperature line is too short
inline constexpr int kDepositionSlopeRange = 405;   // maxDepositionSlope outside 0..90
inline constexpr int kDepositionFactorRange = 406;  // maxDepositionFactor not above 0
inline constexpr int kSlideSlopeRange = 407;        // minSlideSlope outside 0..90
inline constexpr int kSnowParameterRange = 408;     // slideMassFrac, LWINcorr or LWOUTcorr out of bounds
inline constexpr int kGlacierSetting = 80;          // a glacier or permafrost method or check fails
inline constexpr int kGlacierSubbasins = 84;        // a glacier's cells lie in more than one subbasin

// ---------------------------------------------------------------- groundwater and surface routing
inline constexpr int kGroundwaterLakeSetting =
    214;  // groundwater lakes: pond flag not set, or a method other than 1, 2
// Lakes without the grid "ponding_storage". Shares 28 with kControlFileOpenError.
inline constexpr int kPondingGridMissing = 28;
// A flow-path method outside 1..6. Shares 10 with kSubbasinTableError.
inline constexpr int kInvalidFlowPathMethod = 10;

// ---------------------------------------------------------------- discharge routing
inline constexpr int kRuleSectionMissing = 34;        // a reservoir or abstraction without its rule section
// A rule table that cannot be read fully, or a count line below 1 without a
// hydraulic connection. Shares 34 with kRuleSectionMissing.
inline constexpr int kRuleTableRejected = 34;
// A reservoir entry without "file =", "V0 =" or "C0 =", with fewer than nine
// C0 values, or a lake code without cells.
inline constexpr int kReservoirEntryIncomplete = 35;
inline constexpr int kInflowDateMismatch = 36;        // an inflow row's date differs from the step's date
inline constexpr int kRoutingFileOpenError = 37;      // an inflow, reservoir or abstraction file cannot be opened
// An inflow's or abstraction's start row or date is not found, or too few
// columns. Shares 38 with kRoutingDescriptionEnd.
inline constexpr int kInflowStartNotFound = 38;
// The control file ends while the routing descriptions are read. Shares 38 with kInflowStartNotFound.
inline constexpr int kRoutingDescriptionEnd = 38;
inline constexpr int kInflowEndOfFile = 39;         // an inflow file ends during the run
inline constexpr int kDescriptionLineTooLong = 40;  // a routing description line is too long
inline constexpr int kUnknownSubbasinCode = 41;     // a TG, OL or SUMTRIB code of no subbasin
// A subbasin described twice or routed through two channels, or a network that
// routes a subbasin back into itself. Shares 41 with kUnknownSubbasinCode.
inline constexpr int kRoutingNetworkError = 41;
inline constexpr int kInflowCodeError = 42;         // a ZL code out of range or an unknown inflow mode
inline constexpr int kNoDischarges = 43;            // the routing gets no runoff array
// An abstraction mode outside 3..8. Shares 44 with kEtLayeredVegetation.
inline constexpr int kUnknownAbstractionMode = 44;
// A hydraulic connection lacks one of its five keys. Shares 29 with kTableEntryRejected.
inline constexpr int kHydraulicConnectionKeyMissing = 29;
// A hydraulic connection to no reservoir of the routing descriptions. Shares
// 29 with kHydraulicConnectionKeyMissing and kTableEntryRejected.
inline constexpr int kUnknownTargetReservoir = 29;
inline constexpr int kObservedFileError = 203;         // the observed-discharge file cannot be analysed
inline constexpr int kLakeCrestDiffers = 213;          // lake cells with different crests
inline constexpr int kLakeOutsideSubbasin = 224;       // a lake outside its subbasin
inline constexpr int kLevelVolumeFileError = 225;      // the level-volume table file cannot be written
inline constexpr int kInflowTwoAbstractions = 300;     // an internal inflow fed by two internal abstractions
inline constexpr int kAbstractionSameSubbasin = 301;   // an abstraction and its inflow in one routing subbasin
inline constexpr int kInflowWithoutAbstraction = 302;  // an internal inflow without an internal abstraction
inline constexpr int kAbstractionWithoutInflow = 303;  // an internal abstraction without an internal inflow

// ---------------------------------------------------------------- TOPMODEL
// A recession parameter m of 0 or below. Shares 1 with kAllocationFailed.
inline constexpr int kRecessionNotPositive = 1;
inline constexpr int kCapillaryFlowError = 55;     // capillary flow beyond the storage of a cell
inline constexpr int kInfiltrationNeedsSoil = 47;  // the infiltration model switched on without the soil model
