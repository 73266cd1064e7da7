#' Inspect a fit
#'
#' `print()` gives a short account of a fit, with the losses of the epoch whose parameters it
#' holds (the best on the validation rows, or the last); `summary()` adds the options and
#' training settings; `plot()` draws the training and validation loss per epoch with the best
#' epoch marked. A fit of several networks (the default on data of up to 20 000 rows) shows every
#' network: `print()` and `summary()` list each network's epochs, best epoch and losses with
#' their mean and standard deviation, and `plot()` draws each network's curves in a colour of
#' its own. Losses that are not finite (a diverged fit) are left out of the plot, with a message
#' saying which. Every display shows one loss per family, named in words; Cox losses are shown
#' relative to the model without predictors (see the "Loss" line).
#'
#' @param x,object A fit returned by [tessarok()] (or, for `print()`, its summary).
#' @param ... Passed to [graphics::matplot()] by `plot()`; unused otherwise.
#' @return `print()` and `plot()` return their argument invisibly; `summary()` returns an
#'   object of class `summary.tessarok`, a list with the elements printed; its `losses` has one
#'   row per network.
#' @examples
#' set.seed(1)
#' fit <- tessarok(mpg ~ ., data = mtcars, hidden = 8, epochs = 40, learning_rate = 0.01,
#'                 validation = 0.25)
#' fit
#' summary(fit)
#' plot(fit)
#' @name tessarok-methods
NULL

#' @rdname tessarok-methods
#' @export
print.tessarok <- function(x, ...) {
  x <- checked_fit(x, "x")
  cat("<tessarok> ", fit_title_text(x), ": ", architecture_text(x), "\n", sep = "")
  cat(training_text(x), "\n", sep = "")
  if (x$ensemble$size == 1L) {
    cat(loss_text(x), "\n", sep = "")
  } else {
    cat("Loss at each network's best epoch (", loss_axis_label(x), "):\n", sep = "")
    print_loss_table(member_loss_table(x), digits = 4)
  }
  blend <- blend_text(x)
  if (!is.null(blend)) cat(blend, "\n", sep = "")
  invisible(x)
}

#' @rdname tessarok-methods
#' @export
summary.tessarok <- function(object, ...) {
  object <- checked_fit(object)
  structure(list(
    family = object$family,
    title = fit_title_text(object),
    architecture = architecture_text(object),
    options = option_text(object),
    training = training_text(object),
    loss = loss_axis_label(object),
    losses = member_loss_table(object),
    blend = blend_text(object),
    settings = object$settings,
    n_parameters = count_parameters(object)
  ), class = "summary.tessarok")
}

#' @rdname tessarok-methods
#' @export
print.summary.tessarok <- function(x, ...) {
  cat("tessarok ", x$title, "\n\n", sep = "")
  cat("Architecture: ", x$architecture, " (", x$n_parameters, " parameters",
      if (nrow(x$losses) > 1L) " per network", ")\n", sep = "")
  cat("Options:      ", x$options, "\n", sep = "")
  s <- x$settings
  cat("Optimiser:    Adam, learning rate ", format(s$learning_rate), " (", s$lr_schedule,
      "), batch size ", s$batch_size, ", up to ", s$epochs, " epochs\n", sep = "")
  if (isTRUE(s$early_stopping)) {
    cat("Stopping:     patience ", s$patience, ", min_delta ", format(s$min_delta),
        ", min_epochs ", s$min_epochs, "\n", sep = "")
  }
  cat("Training:     ", x$training, "\n\n", sep = "")
  cat(if (nrow(x$losses) > 1L) "Loss at each network's best epoch: " else "Loss at the best epoch: ",
      x$loss, "\n", sep = "")
  print_loss_table(x$losses, digits = 5)
  if (!is.null(x$blend)) cat(x$blend, "\n", sep = "")
  invisible(x)
}

#' @rdname tessarok-methods
#' @export
plot.tessarok <- function(x, ...) {
  local_user_frame()
  x <- checked_fit(x, "x")
  curves <- loss_history(x)
  style <- loss_curve_style(x, curves)
  args <- utils::modifyList(list(xlab = "epoch", ylab = loss_axis_label(x, short = TRUE),
                                 main = loss_plot_title(x),
                                 xlim = range(curves$epoch),
                                 ylim = range(curves$loss, na.rm = TRUE)),
                            list(...))
  do.call(graphics::plot, c(list(NA, type = "n"), args))
  for (line in split(curves, list(curves$network, curves$curve), drop = TRUE)) {
    key <- style$key(line$network[1L], line$curve[1L])
    graphics::lines(line$epoch, line$loss, col = style$colour[[key]], lty = style$lty[[key]])
  }
  best <- best_epochs(x)
  graphics::abline(v = best$epoch, lty = style$best_lty, col = style$best_colour)
  graphics::legend("topright", legend = style$legend$label, col = style$legend$colour,
                   lty = style$legend$lty, bty = "n")
  invisible(x)
}

# The table of member_loss_table() with its numbers to `digits` significant digits, and the
# epochs of the mean and standard deviation rows left blank.
print_loss_table <- function(table, digits) {
  shown <- lapply(table, function(column) {
    if (!is.numeric(column)) return(column)
    text <- format(column, digits = digits)
    text[is.na(column)] <- ""
    text
  })
  shown <- as.data.frame(shown, optional = TRUE)
  names(shown) <- gsub("_", " ", names(table))
  print(shown, row.names = FALSE, right = TRUE)
}

# Colours and line types of the loss curves. One network keeps one colour per curve (training
# black, validation red) and a dashed line at its best epoch. Several networks take a colour
# each, training solid and validation dashed, and a dotted line at each network's best epoch in
# its colour, so that the legend says which network is which.
loss_curve_style <- function(x, curves) {
  kinds <- intersect(names(loss_curve_colours), unique(as.character(curves$curve)))
  k <- x$ensemble$size
  if (k == 1L) {
    colour <- loss_curve_colours[kinds]
    lty <- stats::setNames(rep(1, length(kinds)), kinds)
    return(list(key = function(network, curve) as.character(curve), colour = colour, lty = lty,
                best_colour = loss_curve_colours[["best epoch"]], best_lty = 2,
                legend = data.frame(label = c(loss_curve_labels(x)[seq_along(kinds)],
                                              "best epoch"),
                                    colour = c(colour, loss_curve_colours[["best epoch"]]),
                                    lty = c(lty, 2))))
  }
  networks <- levels(curves$network)
  network_colour <- network_colours(x)
  curve_lty <- c(training = 1, validation = 2)[kinds]
  keys <- outer(networks, kinds, paste)
  list(key = function(network, curve) paste(network, curve),
       colour = stats::setNames(rep(network_colour, length(kinds)), keys),
       lty = stats::setNames(rep(curve_lty, each = k), keys),
       best_colour = network_colour, best_lty = 3,
       legend = data.frame(label = c(networks, loss_curve_labels(x)[seq_along(kinds)],
                                     "best epochs"),
                           colour = c(network_colour, rep("grey30", length(kinds) + 1L)),
                           lty = c(rep(1, k), curve_lty, 3)))
}

# One colour per network, named by network.
network_colours <- function(x) {
  stats::setNames(grDevices::hcl.colors(length(x$members), "Dark 3"), network_names(x))
}

# Every network's losses as plot() and autoplot() draw them, one row per network, epoch and
# curve (training, and validation when rows were held out). A diverged fit has losses that
# cannot be drawn: they become NA, and a message names them.
loss_history <- function(x) {
  per_network <- lapply(seq_along(x$members), function(i) {
    member <- x$members[[i]]
    losses <- plotted_losses(member)
    data.frame(network = i, epoch = rep(member$history$epoch, ncol(losses)),
               curve = rep(colnames(losses), each = nrow(losses)), loss = as.vector(losses))
  })
  curves <- do.call(rbind, per_network)
  curves$network <- factor(network_names(x)[curves$network], levels = network_names(x))
  curves$curve <- factor(curves$curve, levels = c("training", "validation"))
  finite <- is.finite(curves$loss)
  if (!any(finite)) {
    abort_arg(c("The fit has no finite loss to plot: its training diverged from epoch 1.",
                i = "Refit with a smaller {.arg learning_rate} (it was {x$settings$learning_rate})."))
  }
  for (group in split(curves, list(curves$network, curves$curve), drop = TRUE)) {
    bad <- which(!is.finite(group$loss))
    if (!length(bad)) next
    whose <- if (x$ensemble$size > 1L) paste0(" of ", group$network[1L]) else ""
    cli::cli_inform("The {group$curve[1L]} loss{whose} is not finite at {length(bad)} of {nrow(group)} epochs, first at epoch {group$epoch[bad[1L]]}; those epochs are not drawn.")
  }
  curves$loss[!finite] <- NA
  curves
}

network_names <- function(x) paste("network", seq_along(x$members))

# Each network's best epoch: the epoch whose parameters it holds.
best_epochs <- function(x) {
  data.frame(network = factor(network_names(x), levels = network_names(x)),
             epoch = vapply(x$members, `[[`, numeric(1), "best_epoch"))
}

loss_curve_colours <- c(training = "black", validation = "firebrick", `best epoch` = "grey40")

loss_plot_title <- function(x) paste("tessarok", fit_title_text(x))

# "gaussian network", or "gaussian fit of 3 networks" with how they were drawn.
fit_title_text <- function(x) {
  k <- x$ensemble$size
  if (k == 1L) return(paste(x$family, "network"))
  paste0(x$family, " fit of ", k, " networks",
         if (isTRUE(x$ensemble$bag)) " (each on a bootstrap of the rows)", ", averaged")
}

# One row per network: its epochs, its best epoch and the losses there, as print() shows them.
# Several networks add their mean and standard deviation.
member_loss_table <- function(x) {
  losses <- t(vapply(x$members, function(m) {
    best <- plotted_losses(m)[m$best_epoch, ]
    c(training = best[["training"]],
      validation = if ("validation" %in% names(best)) best[["validation"]] else NA_real_)
  }, numeric(2)))
  table <- data.frame(network = as.character(seq_along(x$members)),
                      epochs_run = vapply(x$members, `[[`, numeric(1), "epochs_run"),
                      best_epoch = vapply(x$members, `[[`, numeric(1), "best_epoch"),
                      training = losses[, "training"], validation = losses[, "validation"])
  if (all(is.na(table$validation))) table$validation <- NULL
  if (nrow(table) == 1L) return(table)
  spread <- function(name, f) {
    row <- table[1L, ]
    row[] <- NA
    row$network <- name
    for (column in intersect(c("training", "validation"), names(table))) {
      row[[column]] <- f(table[[column]])
    }
    row
  }
  rbind(table, spread("mean", mean), spread("sd", stats::sd))
}

# Trainable values only: running statistics are not learned, and the normalisation scale and
# shift are kept in the model list even when batch normalisation is off.
count_parameters <- function(object) {
  unused <- c("running_mean", "running_var", if (!object$options$batch_norm) c("gamma", "beta"))
  network <- object$members[[1L]]$network
  length(unlist(network[setdiff(names(network), unused)]))
}

architecture_text <- function(object) {
  inputs <- format(object$n_inputs)
  bins <- bin_input_count(object$scaling)
  if (bins > 0) inputs <- paste0(inputs, " (", object$n_inputs - bins, " columns + ", bins, " bins)")
  widths <- c(inputs, object$hidden, object$n_outputs)
  text <- paste(widths, collapse = " -> ")
  if (object$options$projection_dim > 0) {
    text <- paste0(inputs, " -> projection ", object$options$projection_dim, " -> ",
                   paste(c(object$hidden, object$n_outputs), collapse = " -> "))
  }
  paste0(text, " (inputs -> ", if (length(object$hidden)) "hidden -> ", "outputs)")
}

option_text <- function(object) {
  o <- object$options
  on <- c(if (o$batch_norm) "batch normalisation", if (o$residual) "residual connections",
          if (o$gates) "gates", if (o$interaction) "interaction layer",
          if (any(object$dropout > 0)) paste0("dropout ", paste(object$dropout, collapse = "/")),
          if (object$settings$ema_decay > 0) paste0("parameter averaging ", object$settings$ema_decay),
          if (length(object$groups$names)) paste0("group terms for ",
                                                  paste(object$groups$names, collapse = ", ")),
          if (isTRUE(object$offset$formula) || !is.null(object$offset$column) ||
              isTRUE(object$offset$supplied) || length(object$offset$role)) "offset")
  if (length(on)) paste(on, collapse = ", ") else "none"
}

training_text <- function(object) {
  members <- object$members
  first <- members[[1L]]
  n_valid <- length(first$validation_rows)
  n_train <- first$n_train
  rows <- paste0(cli::pluralize("{n_train} training row{?s}"),
                 if (n_valid) cli::pluralize(", {n_valid} validation row{?s}"))
  if (length(members) > 1L) {
    drawn <- if (n_valid) ", drawn for each" else ""
    return(paste0(rows, " per network", drawn, "; up to ", object$settings$epochs, " epochs"))
  }
  stopped <- first$epochs_run < object$settings$epochs
  paste0(rows, "; ", first$epochs_run, " of ", object$settings$epochs, " epochs run",
         if (stopped) " (stopped early)", "; best epoch ", first$best_epoch)
}

# The share of each network that predictions keep in its blend with the linear model (see
# linear_blend_at()), or why none is blended when the blend was asked for. The networks of a fit
# share one share, but for any whose own linear model could not be fitted (not blended). The
# losses shown are the networks' own.
blend_text <- function(object) {
  shares <- vapply(object$members, function(m) m$linear$share %||% NA_real_, numeric(1))
  if (all(is.na(shares))) return(unblended_text(object))
  if (isTRUE(object$members[[1L]]$linear$without_predictors)) {
    return(paste("Linear blend: the model without predictors alone (the networks learnt nothing;",
                 "the linear model did far worse on the validation rows)"))
  }
  shown <- trimws(ifelse(is.na(shares), "1 (not blended)", format(shares, drop0trailing = TRUE)))
  if (length(shares) == 1L) {
    return(paste0("Linear blend: the network keeps a share of ", shown, " (the losses are its own)",
                  steps_text(object)))
  }
  kept <- if (length(unique(shown)) == 1L) {
    paste0("the ", length(shares), " networks keep a share of ", shown[1L], ", chosen together")
  } else {
    paste0("each network keeps a share of ", paste(shown, collapse = ", "))
  }
  paste0("Linear blend: ", kept, " (the losses are the networks' own)", steps_text(object))
}

# The columns whose values the linear model of the blend steps at (R/value_steps.R), if any.
steps_text <- function(object) {
  stepped <- Filter(Negate(is.null), lapply(object$members, function(m) m$linear$steps))
  if (!length(stepped)) return(NULL)
  columns <- names(object$scaling$center)[stepped[[1L]]$columns]
  paste0("; its linear model steps at the values of ", paste0("`", columns, "`", collapse = ", "))
}

# Why a fit with `linear_blend = TRUE` blends no network (NULL for one without it, or saved by a
# version that did not record it): the cases share_candidates() leaves out, in its order.
unblended_text <- function(object) {
  if (!isTRUE(object$settings$linear_blend)) return(NULL)
  reason <- if (!length(object$members[[1L]]$validation_rows)) {
    "no validation rows to choose a share on"
  } else if (!length(object$hidden)) {
    "a network without hidden layers is linear already"
  } else if (length(object$groups$names)) {
    "the linear model has no group terms"
  } else {
    "the linear model could not be fitted to these data"
  }
  paste0("Linear blend: none, ", reason)
}

# The losses of the parameters one network holds: those of its best epoch, which is the last one
# unless validation picked an earlier epoch.
loss_text <- function(object) {
  member <- object$members[[1L]]
  best <- plotted_losses(member)[member$best_epoch, ]
  which <- if (member$best_epoch == member$epochs_run) "the last" else "the best"
  labels <- loss_curve_labels(object)
  text <- paste0("Loss at epoch ", member$best_epoch, ", ", which, " (",
                 loss_axis_label(object), "): ", labels[1], " ",
                 format(best[[1]], digits = 4))
  if (length(member$validation_rows)) {
    text <- paste0(text, ", ", labels[2], " ", format(best[[2]], digits = 4))
  }
  text
}
