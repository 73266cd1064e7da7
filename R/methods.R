#' Inspect a fitted network
#'
#' `print()` gives a short account of a fit, with the losses of the epoch whose parameters it
#' holds (the best on the validation rows, or the last); `summary()` adds the options and
#' training settings; `plot()` draws the training and validation loss per epoch with the best
#' epoch marked. Losses that are not finite (a diverged fit) are left out of the plot, with a
#' message saying which.
#'
#' @param x,object A fit returned by [tessarok()] (or, for `print()`, its summary).
#' @param ... Passed to [graphics::matplot()] by `plot()`; unused otherwise.
#' @return `print()` and `plot()` return their argument invisibly; `summary()` returns an
#'   object of class `summary.tessarok`, a list with the elements printed.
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
  cat("<tessarok> ", x$family, " network: ", architecture_text(x), "\n", sep = "")
  cat(training_text(x), "\n", sep = "")
  cat(loss_text(x), "\n", sep = "")
  invisible(x)
}

#' @rdname tessarok-methods
#' @export
summary.tessarok <- function(object, ...) {
  last <- object$history[object$epochs_run, ]
  best <- object$history[object$best_epoch, ]
  structure(list(
    family = object$family,
    architecture = architecture_text(object),
    options = option_text(object),
    training = training_text(object),
    loss = family_loss_label[[object$family]],
    losses = data.frame(row.names = c("final epoch", "best epoch"),
                        epoch = c(object$epochs_run, object$best_epoch),
                        training = c(last$train_loss, best$train_loss),
                        validation = c(last$valid_loss, best$valid_loss)),
    settings = object$settings,
    n_parameters = count_parameters(object)
  ), class = "summary.tessarok")
}

#' @rdname tessarok-methods
#' @export
print.summary.tessarok <- function(x, ...) {
  cat("tessarok network, family ", x$family, "\n\n", sep = "")
  cat("Architecture: ", x$architecture, " (", x$n_parameters, " parameters)\n", sep = "")
  cat("Options:      ", x$options, "\n", sep = "")
  s <- x$settings
  cat("Optimiser:    Adam, learning rate ", format(s$learning_rate), " (", s$lr_schedule,
      "), batch size ", s$batch_size, ", up to ", s$epochs, " epochs\n", sep = "")
  if (isTRUE(s$early_stopping)) {
    cat("Stopping:     patience ", s$patience, ", min_delta ", format(s$min_delta),
        ", min_epochs ", s$min_epochs, "\n", sep = "")
  }
  cat("Training:     ", x$training, "\n\n", sep = "")
  cat("Loss: ", x$loss, "\n", sep = "")
  print(x$losses, digits = 5)
  invisible(x)
}

#' @rdname tessarok-methods
#' @export
plot.tessarok <- function(x, ...) {
  local_user_frame()
  losses <- loss_curves(x)
  graphics::matplot(x$history$epoch, losses, type = "l", lty = 1,
                    col = loss_curve_colours[colnames(losses)], xlab = "epoch",
                    ylab = loss_axis_label(x, short = TRUE), main = loss_plot_title(x), ...)
  graphics::abline(v = x$best_epoch, lty = 2, col = loss_curve_colours[["best epoch"]])
  shown <- c(colnames(losses), "best epoch")
  labels <- c(loss_curve_labels(x)[seq_len(ncol(losses))], "best epoch")
  graphics::legend("topright", legend = labels, col = loss_curve_colours[shown],
                   lty = c(rep(1, ncol(losses)), 2), bty = "n")
  invisible(x)
}

# The losses plot() and autoplot() draw, one column per curve: training, and validation when
# rows were held out. A diverged fit has losses that cannot be drawn: they become NA, and a
# message names them.
loss_curves <- function(x) {
  losses <- plotted_losses(x)
  finite <- is.finite(losses)
  if (!any(finite)) {
    abort_arg(c("The fit has no finite loss to plot: its training diverged from epoch 1.",
                i = "Refit with a smaller {.arg learning_rate} (it was {x$settings$learning_rate})."))
  }
  for (curve in colnames(losses)[colSums(!finite) > 0]) {
    cli::cli_inform("The {curve} loss is not finite at {sum(!finite[, curve])} of {nrow(losses)} epochs, first at epoch {which(!finite[, curve])[1]}; those epochs are not drawn.")
  }
  losses[!finite] <- NA
  losses
}

loss_curve_colours <- c(training = "black", validation = "firebrick", `best epoch` = "grey40")

loss_plot_title <- function(x) paste("tessarok", x$family, "fit")

# Trainable values only: running statistics are not learned, and the normalisation scale and
# shift are kept in the model list even when batch normalisation is off.
count_parameters <- function(object) {
  unused <- c("running_mean", "running_var", if (!object$options$batch_norm) c("gamma", "beta"))
  length(unlist(object$network[setdiff(names(object$network), unused)]))
}

architecture_text <- function(object) {
  widths <- c(object$n_inputs, object$hidden, object$n_outputs)
  text <- paste(widths, collapse = " -> ")
  if (object$options$projection_dim > 0) {
    text <- paste0(object$n_inputs, " -> projection ", object$options$projection_dim, " -> ",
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
              isTRUE(object$offset$supplied)) "offset")
  if (length(on)) paste(on, collapse = ", ") else "none"
}

training_text <- function(object) {
  n_valid <- length(object$validation_rows)
  stopped <- object$epochs_run < object$settings$epochs
  paste0(object$n_train, " training rows", if (n_valid) paste0(", ", n_valid, " validation rows"),
         "; ", object$epochs_run, " of ", object$settings$epochs, " epochs run",
         if (stopped) " (stopped early)", "; best epoch ", object$best_epoch)
}

# The losses of the returned parameters: those of the best epoch, which is the last one unless
# validation picked an earlier epoch.
loss_text <- function(object) {
  best <- plotted_losses(object)[object$best_epoch, ]
  which <- if (object$best_epoch == object$epochs_run) "the last" else "the best"
  labels <- loss_curve_labels(object)
  text <- paste0("Loss at epoch ", object$best_epoch, ", ", which, " (",
                 loss_axis_label(object), "): ", labels[1], " ",
                 format(best[[1]], digits = 4))
  if (length(object$validation_rows)) {
    text <- paste0(text, ", ", labels[2], " ", format(best[[2]], digits = 4))
  }
  text
}
