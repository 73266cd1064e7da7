# The real tabular data sets of the accuracy benchmark, each prepared once as a user would and
# then given to every contender alike. A data set is a list: `name`, `family`, `data` (a data
# frame whose response is `y`, or `time` and `status` for survival), `exposure` (the name of an
# exposure column for Poisson counts, else NULL) and `notes` (what was done to the raw data).
# Missing values: rows are dropped where few are missing; otherwise numeric gaps get the column
# median and factor gaps a level "missing", which is what the notes say. In every data set,
# predictor levels held by fewer than 20 rows are merged into "other".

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
lump_rare_levels <- function(df, min = 20) {
  for (col in names(df)) {
    v <- df[[col]]
    if (!is.factor(v)) next
    rare <- names(which(table(v) < min))
    if (length(rare)) levels(df[[col]])[levels(v) %in% rare] <- "other"
  }
  df
}

need <- function(pkg) requireNamespace(pkg, quietly = TRUE)

data_set <- function(name, family, data, notes, exposure = NULL, package = "datasets") {
  response <- intersect(names(data), c("y", "time", "status"))
  data[setdiff(names(data), response)] <- lump_rare_levels(data[setdiff(names(data), response)])
  list(name = name, family = family, data = data, notes = notes, exposure = exposure,
       package = package)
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
    d <- mlbench_data("Ozone")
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

  # Binary classification
  add(function() {
    d <- mlbench_data("BreastCancer")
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

  # Multiclass classification
  add(function() {
    d <- mlbench_data("Vehicle")
    names(d)[names(d) == "Class"] <- "y"
    data_set("vehicle", "multinomial", d, "4 vehicle silhouettes; no gaps", package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- mlbench_data("Glass")
    names(d)[names(d) == "Type"] <- "y"
    d$y <- droplevels(d$y)
    data_set("glass", "multinomial", d, "6 glass types; no gaps", package = "mlbench")
  }, "mlbench")
  add(function() {
    d <- mlbench_data("Satellite")
    names(d)[names(d) == "classes"] <- "y"
    data_set("satellite", "multinomial", d, "6 land covers, 36 spectral values",
             package = "mlbench")
  }, "mlbench")

  # Poisson counts with exposure
  add(function() {
    d <- insurance_data("dataCar")
    d <- d[d$exposure > 0, c("numclaims", "exposure", "veh_value", "veh_body", "veh_age",
                              "gender", "area", "agecat")]
    names(d)[names(d) == "numclaims"] <- "y"
    data_set("car_claims", "poisson", d, "claim counts, offset log(exposure)",
             exposure = "exposure", package = "insuranceData")
  }, "insuranceData")
  add(function() {
    d <- insurance_data("SingaporeAuto")
    # The other columns are codings of these (and LNWEIGHT is the log exposure).
    d <- d[d$Exp_weights > 0, c("Clm_Count", "Exp_weights", "SexInsured", "VehicleType", "NCD",
                                 "AgeCat", "VAgeCat")]
    names(d)[1:2] <- c("y", "exposure")
    data_set("sg_auto", "poisson", d, "claim counts, offset log(exposure); codings dropped",
             exposure = "exposure", package = "insuranceData")
  }, "insuranceData")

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

mlbench_data <- function(name) {
  env <- new.env()
  utils::data(list = name, package = "mlbench", envir = env)
  as.data.frame(env[[name]])
}

insurance_data <- function(name) {
  env <- new.env()
  utils::data(list = name, package = "insuranceData", envir = env)
  as.data.frame(env[[name]])
}
