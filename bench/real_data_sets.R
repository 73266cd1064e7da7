# The real tabular data sets of the accuracy benchmark, each prepared once as a user would and
# then given to every contender alike. A data set is a list: `name`, `family`, `data` (a data
# frame whose response is `y`, or `time` and `status` for survival), `exposure` (the name of an
# exposure column for Poisson counts, else NULL) and `notes` (what was done to the raw data).
# Missing values: rows are dropped where few are missing; otherwise numeric gaps get the column
# median and factor gaps a level "missing", which is what the notes say. In every data set,
# predictor levels held by fewer than 20 rows (fewer than `min_level` where a set says so) are
# merged into "other" (into the most common level when even together they are that rare).
#
# A third of the sets, drawn at random within each family and fixed below, are held out: defaults
# are chosen on the others, and the report shows the held-out ones apart.

median_impute <- function(df) {
  for (col in names(df)) {
    v <- df[[col]]
    if (is.numeric(v) && anyNA(v)) df[[col]] <- replace(v, is.na(v), stats::median(v, na.rm = TRUE))
    if (is.factor(v) && anyNA(v)) df[[col]] <- addNA(v, ifany = TRUE)
    if (is.factor(df[[col]])) levels(df[[col]])[is.na(levels(df[[col]]))] <- "missing"
  }
  df
}

# Ordered factors become their integer scores: every contender then sees one numeric column.
unorder <- function(df) {
  for (col in names(df)) if (is.ordered(df[[col]])) df[[col]] <- as.integer(df[[col]])
  df
}

# Factor levels held by fewer than `min` rows are merged into "other", so that the linear models
# do not meet levels in the test rows that they never saw.
lump_rare_levels <- function(df, min) {
  for (col in names(df)) {
    v <- df[[col]]
    if (!is.factor(v)) next
    counts <- table(v)
    rare <- names(which(counts < min))
    if (!length(rare)) next
    # Rare levels that stay rare together join the most common level instead.
    merged <- if (sum(counts[rare]) < min) names(which.max(counts)) else "other"
    levels(df[[col]])[levels(v) %in% rare] <- merged
  }
  df
}

need <- function(pkg) requireNamespace(pkg, quietly = TRUE)

held_out_sets <- c("ozone", "cpus", "attrition", "sonar", "satellite", "penguins", "sg_auto",
                   "quine", "pbc", "veteran", "gbsg")

data_set <- function(name, family, data, notes, exposure = NULL, package = "datasets",
                     min_level = 20) {
  response <- intersect(names(data), c("y", "time", "status"))
  predictors <- setdiff(names(data), response)
  data[predictors] <- lump_rare_levels(data[predictors], min_level)
  # A factor left with one level (its rare levels merged into the common one) says nothing, and
  # linear models refuse it.
  single_level <- vapply(data[predictors], function(v) is.factor(v) && nlevels(droplevels(v)) < 2L,
                         logical(1))
  data[predictors[single_level]] <- NULL
  list(name = name, family = family, data = data, notes = notes, exposure = exposure,
       package = package, held_out = name %in% held_out_sets)
}

real_data_sets <- function() {
  sets <- list()
  add <- function(make, pkg = NULL) {
    if (!is.null(pkg) && !need(pkg)) {
      message("real data: package ", pkg, " is missing, skipping a data set")
      return(invisible())
    }
    sets[[length(sets) + 1L]] <<- make()
  }

  # Regression
  add(function() {
    d <- MASS::Boston
    names(d)[names(d) == "medv"] <- "y"
    data_set("boston", "gaussian", d, "median house value; no gaps", package = "MASS")
  }, "MASS")
  add(function() {
    d <- package_data("Ozone", "mlbench")
    d <- d[!is.na(d$V4), ]
    names(d)[names(d) == "V4"] <- "y"
    d$V2 <- NULL  # day of month: an identifier
    d <- median_impute(d)
    data_set("ozone", "gaussian", d, "daily ozone; rows without ozone dropped, median imputation",
             package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- as.data.frame(modeldata::ames)
    d$y <- log10(d$Sale_Price)
    d$Sale_Price <- NULL
    d <- unorder(d)
    data_set("ames", "gaussian", d, "log10 sale price; no gaps", package = "modeldata")
  }, "modeldata")
  add(function() {
    d <- as.data.frame(ggplot2::diamonds)
    d <- unorder(d)
    d$y <- log(d$price)
    d$price <- NULL
    data_set("diamonds", "gaussian", d, "log price; cut/color/clarity as integer scores",
             package = "ggplot2")
  }, "ggplot2")

  add(function() {
    d <- as.data.frame(modeldata::concrete)
    names(d)[names(d) == "compressive_strength"] <- "y"
    data_set("concrete", "gaussian", d, "compressive strength; no gaps", package = "modeldata")
  }, "modeldata")
  add(function() {
    d <- MASS::cpus
    d$y <- log10(d$perf)
    d$perf <- d$estperf <- d$name <- NULL
    data_set("cpus", "gaussian", d, "log10 relative performance; the published estimate and the name dropped",
             package = "MASS")
  }, "MASS")

  # Binary classification
  add(function() {
    d <- package_data("BreastCancer", "mlbench")
    d$Id <- NULL
    d <- stats::na.omit(d)
    for (col in setdiff(names(d), "Class")) d[[col]] <- as.integer(as.character(d[[col]]))
    names(d)[names(d) == "Class"] <- "y"
    data_set("breast_cancer", "binomial", d, "complete cases (16 rows lack bare nuclei)",
             package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- as.data.frame(modeldata::credit_data)
    names(d)[names(d) == "Status"] <- "y"
    d <- median_impute(d)
    data_set("credit", "binomial", d, "credit status; median imputation, level 'missing'",
             package = "modeldata")
  }, "modeldata")
  add(function() {
    d <- as.data.frame(modeldata::attrition)
    names(d)[names(d) == "Attrition"] <- "y"
    d <- unorder(d)
    data_set("attrition", "binomial", d, "employee attrition; ordered factors as scores",
             package = "modeldata")
  }, "modeldata")

  add(function() {
    d <- rbind(MASS::Pima.tr, MASS::Pima.te)
    names(d)[names(d) == "type"] <- "y"
    data_set("pima", "binomial", d, "diabetes; the complete cases MASS ships", package = "MASS")
  }, "MASS")
  add(function() {
    d <- package_data("Sonar", "mlbench")
    names(d)[names(d) == "Class"] <- "y"
    data_set("sonar", "binomial", d, "mine or rock from 60 sonar energies; no gaps",
             package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- package_data("Ionosphere", "mlbench")
    d$V2 <- NULL  # constant
    d$V1 <- as.integer(as.character(d$V1))
    names(d)[names(d) == "Class"] <- "y"
    data_set("ionosphere", "binomial", d, "radar returns; the constant column dropped",
             package = "mlbench")
  }, "mlbench")

  # Multiclass classification
  add(function() {
    d <- package_data("Vehicle", "mlbench")
    names(d)[names(d) == "Class"] <- "y"
    data_set("vehicle", "multinomial", d, "4 vehicle silhouettes; no gaps", package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- package_data("Glass", "mlbench")
    names(d)[names(d) == "Type"] <- "y"
    d$y <- droplevels(d$y)
    data_set("glass", "multinomial", d, "6 glass types; no gaps", package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- package_data("Satellite", "mlbench")
    names(d)[names(d) == "classes"] <- "y"
    data_set("satellite", "multinomial", d, "6 land covers, 36 spectral values",
             package = "mlbench")
  }, "mlbench")

  add(function() {
    d <- stats::na.omit(as.data.frame(modeldata::penguins))
    names(d)[names(d) == "species"] <- "y"
    data_set("penguins", "multinomial", d, "3 species; complete cases", package = "modeldata")
  }, "modeldata")
  add(function() {
    d <- as.data.frame(modeldata::hpc_data)
    names(d)[names(d) == "class"] <- "y"
    data_set("hpc", "multinomial", d, "4 run-time classes of computing jobs; no gaps",
             package = "modeldata")
  }, "modeldata")
  add(function() {
    d <- datasets::iris
    names(d)[names(d) == "Species"] <- "y"
    data_set("iris", "multinomial", d, "3 species; no gaps")
  })

  # Poisson counts (with exposure where the data have one)
  add(function() {
    d <- package_data("dataCar", "insuranceData")
    d <- d[d$exposure > 0, c("numclaims", "exposure", "veh_value", "veh_body", "veh_age",
                              "gender", "area", "agecat")]
    names(d)[names(d) == "numclaims"] <- "y"
    data_set("car_claims", "poisson", d, "claim counts, offset log(exposure)",
             exposure = "exposure", package = "insuranceData")
  }, "insuranceData")
  add(function() {
    d <- package_data("SingaporeAuto", "insuranceData")
    # The other columns are codings of these (and LNWEIGHT is the log exposure).
    d <- d[d$Exp_weights > 0, c("Clm_Count", "Exp_weights", "SexInsured", "VehicleType", "NCD",
                                 "AgeCat", "VAgeCat")]
    names(d)[1:2] <- c("y", "exposure")
    data_set("sg_auto", "poisson", d, "claim counts, offset log(exposure); codings dropped",
             exposure = "exposure", package = "insuranceData")
  }, "insuranceData")

  add(function() {
    d <- package_data("dataOhlsson", "insuranceData")
    d <- d[d$duration > 0, c("antskad", "duration", "agarald", "kon", "zon", "mcklass",
                             "fordald", "bonuskl")]
    names(d)[1:2] <- c("y", "exposure")
    d$zon <- factor(d$zon)
    d$mcklass <- factor(d$mcklass)
    data_set("motorcycle", "poisson", d, "claim counts, offset log(duration); zone and class as factors",
             exposure = "exposure", package = "insuranceData")
  }, "insuranceData")
  add(function() {
    d <- unorder(MASS::Insurance)
    names(d)[names(d) == "Claims"] <- "y"
    names(d)[names(d) == "Holders"] <- "exposure"
    data_set("insurance", "poisson", d, "claims by cell, offset log(holders); ordered factors as scores",
             exposure = "exposure", package = "MASS", min_level = 8)
  }, "MASS")
  add(function() {
    d <- MASS::quine
    names(d)[names(d) == "Days"] <- "y"
    data_set("quine", "poisson", d, "days absent from school (overdispersed); no gaps",
             package = "MASS")
  }, "MASS")
  add(function() {
    d <- as.data.frame(datasets::Seatbelts)
    d$y <- d$DriversKilled
    d$DriversKilled <- d$drivers <- d$front <- d$rear <- NULL  # the same deaths counted otherwise
    d$month <- factor(rep(month.abb, length.out = nrow(d)))
    data_set("seatbelts", "poisson", d, "drivers killed per month; other death counts dropped",
             min_level = 10)
  })
  add(function() {
    d <- package_data("bioChemists", "pscl")
    names(d)[names(d) == "art"] <- "y"
    data_set("biochemists", "poisson", d, "articles in the last 3 years of a PhD; no gaps",
             package = "pscl")
  }, "pscl")

  # Right-censored survival
  add(function() {
    d <- survival::lung
    d <- data.frame(time = d$time, status = as.integer(d$status == 2), d[c("age", "sex", "ph.ecog",
                    "ph.karno", "pat.karno", "meal.cal", "wt.loss")])
    d <- median_impute(d)
    data_set("lung", "cox", d, "median imputation", package = "survival")
  })
  add(function() {
    d <- survival::pbc[!is.na(survival::pbc$trt), ]
    d <- data.frame(time = d$time, status = as.integer(d$status == 2),
                    d[setdiff(names(d), c("id", "time", "status"))])
    d$sex <- factor(d$sex)
    d <- median_impute(d)
    data_set("pbc", "cox", d, "trial patients; death as event (transplant censored); median imputation",
             package = "survival")
  })
  add(function() {
    d <- survival::rotterdam
    d <- data.frame(time = d$dtime, status = d$death,
                    d[c("year", "age", "meno", "size", "grade", "nodes", "pgr", "er", "hormon",
                        "chemo")])
    data_set("rotterdam", "cox", d, "overall survival; no gaps", package = "survival")
  })
  add(function() {
    d <- survival::veteran
    d$trt <- factor(d$trt)
    d$prior <- as.integer(d$prior > 0)
    data_set("veteran", "cox", d, "lung cancer trial; no gaps", package = "survival")
  })
  add(function() {
    d <- survival::gbsg
    d <- data.frame(time = d$rfstime, status = d$status,
                    d[c("age", "meno", "size", "grade", "nodes", "pgr", "er", "hormon")])
    data_set("gbsg", "cox", d, "recurrence-free survival; no gaps", package = "survival")
  })
  add(function() {
    d <- survival::colon[survival::colon$etype == 2, ]
    d <- data.frame(time = d$time, status = d$status,
                    d[c("rx", "sex", "age", "obstruct", "perfor", "adhere", "nodes", "differ",
                        "extent", "surg", "node4")])
    d <- median_impute(d)
    data_set("colon", "cox", d, "death as event; median imputation of nodes and differ",
             package = "survival")
  })
  add(function() {
    d <- survival::flchain
    d <- data.frame(time = d$futime, status = d$death,
                    d[c("age", "sex", "sample.yr", "kappa", "lambda", "flc.grp", "creatinine",
                        "mgus")])
    d <- d[d$time > 0, ]
    d <- median_impute(d)
    data_set("flchain", "discrete_survival", d, "median imputation of creatinine; discrete-time",
             package = "survival")
  })
  sets
}

# A data set shipped by a package (loaded without attaching the package).
package_data <- function(name, package) {
  env <- new.env()
  utils::data(list = name, package = package, envir = env)
  as.data.frame(env[[name]])
}

# One seeded split of a data set, 75% training and 25% test, of at most `max_rows` rows drawn
# first; the survival times scored are quantiles of the training event times. An exposure column
# becomes the offset `log_exposure`.
split_set <- function(set, seed = 20261215, max_rows = Inf) {
  set.seed(seed)
  d <- set$data
  if (nrow(d) > max_rows) d <- d[sort(sample.int(nrow(d), max_rows)), ]
  if (!is.null(set$exposure)) {
    d$log_exposure <- log(d[[set$exposure]])
    d[[set$exposure]] <- NULL
  }
  test <- sort(sample.int(nrow(d), floor(0.25 * nrow(d))))
  train <- d[-test, ]
  times <- NULL
  if (set$family %in% c("cox", "discrete_survival")) {
    events <- train$time[train$status == 1]
    probs <- seq(0.1, 0.8, length.out = 15)
    times <- unique(stats::quantile(events, probs, names = FALSE, type = 1))
  }
  list(train = train, test = d[test, ], times = times)
}

# A comma-separated list from the environment variable `name`, or `default` when it is unset.
env_list <- function(name, default = character(0)) {
  value <- Sys.getenv(name)
  if (!nzchar(value)) default else trimws(strsplit(value, ",")[[1]])
}
